// Runs one allocation pattern a fixed number of steps on one thread, so that
// a profiler's instruction counts (valgrind --tool=callgrind) can be compared
// before and after a change, and between allocators, on a busy machine:
//   mem_steps ALLOCATOR PATTERN STEPS     e.g. mem_steps vellum pairs 1000000
// The pattern's set-up is run first, so that counting from a marked start
// (callgrind's --toggle-collect=MeasuredSteps) leaves it out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mem_patterns.h"

namespace {

template <typename Pattern>
__attribute__((noinline)) void MeasuredSteps(Pattern& pattern, unsigned long steps) {
  for (unsigned long i = 0; i < steps; ++i) pattern.Step();
}

}  // namespace

int main(int argc, char** argv) {
  MakeRoomForLoadedAllocators(argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: mem_steps vellum|glibc|mimalloc|jemalloc pairs|mixed STEPS\n");
    return 2;
  }
  PrepareSites(1);
  std::vector<std::string> missing;
  const std::vector<Allocator> allocators = Allocators(&missing);
  const Allocator* allocator = nullptr;
  for (const Allocator& a : allocators) {
    if (std::strcmp(a.name, argv[1]) == 0) allocator = &a;
  }
  const unsigned long steps = std::strtoul(argv[3], nullptr, 10);
  if (allocator == nullptr) {
    std::fprintf(stderr, "no allocator %s here\n", argv[1]);
    return 2;
  }
  if (std::strcmp(argv[2], "pairs") == 0) {
    PairsPattern pattern(*allocator, 0);
    MeasuredSteps(pattern, steps);
  } else if (std::strcmp(argv[2], "mixed") == 0) {
    MixedPattern pattern(*allocator, 0);
    MeasuredSteps(pattern, steps);
  } else {
    std::fprintf(stderr, "no pattern %s\n", argv[2]);
    return 2;
  }
  return 0;
}
