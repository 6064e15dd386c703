// Allocation patterns, with VMemAlloc/VMemFree and with malloc/free.
//
// pairs: each thread allocates a block and releases it at once, at a site of
//   its own (thread t at site t), sizes turning through 24, 100, 512 and 2000
//   bytes. Each site also holds one long-lived block, as sites of a program
//   do, so its heap is not emptied between pairs.
// mixed: each thread keeps 1000 blocks of 8 to 4096 bytes alive from four
//   sites of its own; every step releases a random one and allocates a new
//   block of random size at a random one of the four sites.
// The random choices are drawn before the timing starts, the same for both
// allocators.
#include "mem_patterns.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "vapi.h"

namespace {

constexpr int kMaxThreads = 8;
constexpr int kSitesPerThread = 4;
constexpr int kSiteCount = kMaxThreads * kSitesPerThread;

const char* SiteName(int site) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int i = 0; i < kSiteCount; ++i) all.push_back("BenchSite" + std::to_string(i));
    return all;
  }();
  return names[static_cast<size_t>(site)].c_str();
}

struct VellumHeap {
  static void* Alloc(uint32_t bytes, int site) { return VMemAlloc(bytes, SiteName(site), 1, 0); }
  static void Free(void* block) { VMemFree(block, "Bench", 1, 0); }
};

struct CLibraryHeap {
  static void* Alloc(uint32_t bytes, int) { return std::malloc(bytes); }
  static void Free(void* block) { std::free(block); }
};

template <typename Heap>
void Pairs(benchmark::State& state) {
  static constexpr uint32_t kSizes[4] = {24, 100, 512, 2000};
  int site = state.thread_index();
  void* resident = Heap::Alloc(64, site);
  unsigned turn = 0;
  for (auto _ : state) {
    char* block = static_cast<char*>(Heap::Alloc(kSizes[turn++ & 3], site));
    block[0] = 1;
    benchmark::DoNotOptimize(block);
    Heap::Free(block);
  }
  Heap::Free(resident);
  state.SetItemsProcessed(state.iterations());
}

struct Step {
  uint32_t victim;
  uint32_t size;
  int site;
};

template <typename Heap>
void Mixed(benchmark::State& state) {
  constexpr uint32_t kLive = 1000;
  constexpr uint32_t kSteps = 1u << 14;
  int firstSite = state.thread_index() * kSitesPerThread;
  std::mt19937 random(12345u + static_cast<uint32_t>(state.thread_index()));
  std::uniform_int_distribution<uint32_t> size(8, 4096);
  std::uniform_int_distribution<uint32_t> victim(0, kLive - 1);
  std::uniform_int_distribution<int> site(0, kSitesPerThread - 1);
  std::vector<Step> steps(kSteps);
  for (Step& step : steps) step = {victim(random), size(random), firstSite + site(random)};
  std::vector<char*> live(kLive);
  for (uint32_t i = 0; i < kLive; ++i)
    live[i] = static_cast<char*>(Heap::Alloc(size(random), firstSite + site(random)));

  uint32_t at = 0;
  for (auto _ : state) {
    const Step& step = steps[at++ & (kSteps - 1)];
    Heap::Free(live[step.victim]);
    char* block = static_cast<char*>(Heap::Alloc(step.size, step.site));
    block[0] = 1;
    live[step.victim] = block;
  }
  for (char* block : live) Heap::Free(block);
  state.SetItemsProcessed(state.iterations());
}

void Register(const char* pattern, const char* allocator, void (*run)(benchmark::State&)) {
  for (int threads : {1, kMaxThreads})
    benchmark::RegisterBenchmark(PatternName(pattern, allocator).c_str(), run)
        ->Threads(threads)
        ->UseRealTime();
}

}  // namespace

std::string PatternName(const char* pattern, const char* allocator) {
  return std::string(pattern) + "/" + allocator;
}

void RegisterMemPatterns() {
  Register("pairs", "vellum", Pairs<VellumHeap>);
  Register("pairs", "malloc", Pairs<CLibraryHeap>);
  Register("mixed", "vellum", Mixed<VellumHeap>);
  Register("mixed", "malloc", Mixed<CLibraryHeap>);
}
