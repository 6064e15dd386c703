// The allocators and the patterns of the memory manager's benchmark.
#include "mem_patterns.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "vapi.h"

namespace {

constexpr int kSitesPerThread = 4;
int mixedBase = 0;  // the first site of the mixed pattern

// The site names, and their characters' addresses as VMemAlloc takes them
// (looked up in a plain array, so that finding the name costs our adapter
// no more than the others' pass their site).
std::vector<std::string> siteNames;
std::vector<const char*> siteNamePointers;

const char* SiteName(int site) { return siteNamePointers[static_cast<size_t>(site)]; }

void* VellumAllocate(uint32_t bytes, int site) { return VMemAlloc(bytes, SiteName(site), 1, 0); }
void VellumRelease(void* block) { VMemFree(block, "Bench", 1, 0); }

void* GlibcAllocate(uint32_t bytes, int) { return std::malloc(bytes); }
void GlibcRelease(void* block) { std::free(block); }

// The entry points taken from the loaded libraries.
void* (*miMalloc)(size_t) = nullptr;
void (*miFree)(void*) = nullptr;
void* (*jeMallocx)(size_t, int) = nullptr;
void (*jeDallocx)(void*, int) = nullptr;

void* MimallocAllocate(uint32_t bytes, int) { return miMalloc(bytes); }
void MimallocRelease(void* block) { miFree(block); }
void* JemallocAllocate(uint32_t bytes, int) { return jeMallocx(bytes, 0); }
void JemallocRelease(void* block) { jeDallocx(block, 0); }

// Loads `library` without making its symbols global (so that malloc stays
// the C library's) and takes two entry points; false when either is missing.
template <typename A, typename R>
bool Load(const char* library, const char* allocateName, const char* releaseName, A* allocate,
          R* release) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  *allocate = reinterpret_cast<A>(dlsym(handle, allocateName));
  *release = reinterpret_cast<R>(dlsym(handle, releaseName));
  return *allocate != nullptr && *release != nullptr;
}

}  // namespace

void MakeRoomForLoadedAllocators(char** argv) {
  constexpr char kMarker[] = "VELLUM_BENCH_RESTARTED";
  if (std::getenv(kMarker) != nullptr) return;
  std::string tunables = "glibc.rtld.optional_static_tls=65536";
  if (const char* present = std::getenv("GLIBC_TUNABLES")) tunables = std::string(present) + ":" + tunables;
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  setenv(kMarker, "1", 1);
  execv("/proc/self/exe", argv);
}

std::vector<Allocator> Allocators(std::vector<std::string>* missing) {
  std::vector<Allocator> all = {{"vellum", VellumAllocate, VellumRelease},
                                {"glibc", GlibcAllocate, GlibcRelease}};
  if (Load("libmimalloc.so.2", "mi_malloc", "mi_free", &miMalloc, &miFree)) {
    all.push_back({"mimalloc", MimallocAllocate, MimallocRelease});
  } else {
    missing->push_back("mimalloc (libmimalloc.so.2)");
  }
  if (Load("libjemalloc.so.2", "mallocx", "dallocx", &jeMallocx, &jeDallocx)) {
    all.push_back({"jemalloc", JemallocAllocate, JemallocRelease});
  } else {
    missing->push_back("jemalloc (libjemalloc.so.2)");
  }
  return all;
}

// Sites 0 to threads - 1 are those of the pairs, then kSitesPerThread for
// each thread of the mixed pattern: the patterns never share a site, so that
// one's blocks do not shape the other's heaps.
void PrepareSites(int threads) {
  std::vector<std::string>& names = siteNames;
  names.clear();
  for (int i = 0; i < threads; ++i) names.push_back("PairsSite" + std::to_string(i));
  for (int i = 0; i < threads * kSitesPerThread; ++i) names.push_back("MixedSite" + std::to_string(i));
  siteNamePointers.clear();
  for (const std::string& name : names) siteNamePointers.push_back(name.c_str());
  mixedBase = threads;
}

PairsPattern::PairsPattern(const Allocator& allocator, int thread)
    : allocator_(allocator), site_(thread), resident_(allocator.allocate(64, thread)) {}

PairsPattern::~PairsPattern() { allocator_.release(resident_); }

MixedPattern::MixedPattern(const Allocator& allocator, int thread)
    : allocator_(allocator), choices_(kChoices), live_(kLive) {
  const int firstSite = mixedBase + thread * kSitesPerThread;
  std::mt19937 random(12345u + static_cast<uint32_t>(thread));
  std::uniform_int_distribution<uint32_t> size(8, 4096);
  std::uniform_int_distribution<uint32_t> victim(0, kLive - 1);
  std::uniform_int_distribution<int> site(0, kSitesPerThread - 1);
  for (Choice& choice : choices_) choice = {victim(random), size(random), firstSite + site(random)};
  for (char*& block : live_)
    block = static_cast<char*>(allocator_.allocate(size(random), firstSite + site(random)));
}

MixedPattern::~MixedPattern() {
  for (char* block : live_) allocator_.release(block);
}
