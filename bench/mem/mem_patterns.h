// The allocation patterns of the memory manager's benchmark, each run with
// VMemAlloc/VMemFree and with the reference allocators: the C library's
// malloc/free, and mimalloc and jemalloc where their Debian packages are
// installed. Those two are loaded with dlopen and called through their own
// prefixed entry points (mi_malloc/mi_free, mallocx/dallocx), so they do not
// take the place of malloc for the rest of the program.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One allocator: its name and its pair of calls. `site` is the allocating
// place (a source name for VMemAlloc; the others ignore it).
struct Allocator {
  const char* name;
  void* (*allocate)(uint32_t bytes, int site);
  void (*release)(void* block);
};

// jemalloc's library keeps its thread state in the static TLS block, which
// a library loaded with dlopen finds full unless the process was started with
// room set aside (a glibc tunable). Restarts the program once with that room
// when it was not; returns when it was, or when the restart fails (then
// jemalloc is missing). Call first thing in main.
void MakeRoomForLoadedAllocators(char** argv);

// The allocators present in this process: "vellum" and "glibc" always, then
// "mimalloc" and "jemalloc" when their libraries load. A missing one is
// named in *missing.
std::vector<Allocator> Allocators(std::vector<std::string>* missing);

// pairs: allocate a block and release it at once, at a site of the thread's
//   own (thread t at site t), sizes turning through 24, 100, 512 and 2000
//   bytes. The site also holds one long-lived block, as sites of a program
//   do, so its heap is not emptied between pairs.
class PairsPattern {
 public:
  PairsPattern(const Allocator& allocator, int thread);
  ~PairsPattern();
  void Step() {
    static constexpr uint32_t kSizes[4] = {24, 100, 512, 2000};
    char* block = static_cast<char*>(allocator_.allocate(kSizes[turn_++ & 3], site_));
    block[0] = 1;
    asm volatile("" : : "r"(block) : "memory");
    allocator_.release(block);
  }

 private:
  const Allocator& allocator_;
  int site_;
  unsigned turn_ = 0;
  void* resident_;
};

// mixed: keep 1000 blocks of 8 to 4096 bytes alive from four sites of the
//   thread's own; every step releases a random one and allocates a new block
//   of random size at a random one of the four sites. The random choices are
//   drawn in the constructor, the same for every allocator.
class MixedPattern {
 public:
  MixedPattern(const Allocator& allocator, int thread);
  ~MixedPattern();
  void Step() {
    const Choice& choice = choices_[at_++ & (kChoices - 1)];
    allocator_.release(live_[choice.victim]);
    char* block = static_cast<char*>(allocator_.allocate(choice.size, choice.site));
    block[0] = 1;
    live_[choice.victim] = block;
  }

 private:
  static constexpr uint32_t kLive = 1000;
  static constexpr uint32_t kChoices = 1u << 14;
  struct Choice {
    uint32_t victim;
    uint32_t size;
    int site;
  };
  const Allocator& allocator_;
  std::vector<Choice> choices_;
  std::vector<char*> live_;
  uint32_t at_ = 0;
};

// The site names, made for `threads` threads; call before any pattern runs.
void PrepareSites(int threads);
