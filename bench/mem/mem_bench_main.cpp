// The memory manager's benchmark: runs each pattern on one thread and on as
// many threads as the machine has cores, with every allocator, in rounds
// (each round runs every allocator once, so that a change of the machine's
// load falls on all of them alike), then prints VMemAlloc's throughput as a
// ratio to each reference's, of the medians over the rounds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mem_patterns.h"
#include "ratio_reporter.h"

namespace {

constexpr int kRounds = 5;

template <typename Pattern>
void Run(benchmark::State& state, const Allocator* allocator) {
  // Each benchmark thread builds its own pattern, and its index selects the sites it allocates
  // from. Construction and destruction fall outside the timed loop.
  Pattern pattern(*allocator, state.thread_index());
  for (auto _ : state) pattern.Step();
  state.SetItemsProcessed(state.iterations());
}

// The key for the reporter, such as pairs/glibc/real_time/threads:1. Its last two parts correspond
// to UseRealTime and Threads in the registration below.
std::string Name(const char* pattern, const Allocator& allocator, int threads) {
  return std::string(pattern) + "/" + allocator.name + "/real_time/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: it may restart the process with a changed environment, and it passes argv on
  // before Initialize removes the flags it recognizes.
  MakeRoomForLoadedAllocators(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown. At least two threads keeps this
  // case distinct from the single-threaded one.
  const int many = cores > 1 ? cores : 2;
  // The names must exist before any pattern allocates. Preparing them for the larger thread count
  // covers the one-thread runs as well.
  PrepareSites(many);
  std::vector<std::string> missing;
  // The registrations below keep pointers to these elements, so the vector must stay unchanged
  // until the benchmarks have run.
  const std::vector<Allocator> allocators = Allocators(&missing);
  for (const std::string& name : missing)
    std::printf("not measured: %s is not installed (scripts/install-deps installs it)\n", name.c_str());

  const struct {
    const char* name;
    void (*run)(benchmark::State&, const Allocator*);
  } patterns[] = {{"pairs", Run<PairsPattern>}, {"mixed", Run<MixedPattern>}};
  // Registering the same names again each round gives five results per figure. With all four
  // allocators present that makes 5 * 2 * 2 * 4 = 80 runs.
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& pattern : patterns) {
      for (int threads : {1, many}) {
        for (const Allocator& allocator : allocators) {
          benchmark::RegisterBenchmark((std::string(pattern.name) + "/" + allocator.name).c_str(), pattern.run,
                                       &allocator)
              ->Threads(threads)
              ->UseRealTime()
              ->MinTime(0.1);
        }
      }
    }
  }
  vbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nVMemAlloc/VMemFree throughput over each reference's, medians of %d rounds:\n", kRounds);
  // Allocators puts vellum first and glibc second, ahead of the optional libraries; the indices
  // here and below rely on that order.
  const Allocator& vellum = allocators[0];
  for (const auto& pattern : patterns) {
    const bool pairs = std::string(pattern.name) == "pairs";
    for (int threads : {1, many}) {
      const double ours = reporter.Rate(Name(pattern.name, vellum, threads));
      for (size_t i = 1; i < allocators.size(); ++i) {
        const bool glibc = i == 1;
        const std::string figure = std::string(pattern.name) + ", " + std::to_string(threads) + " thread" +
                                   (threads == 1 ? "" : "s") + ": vellum / " + allocators[i].name;
        // Only the glibc comparison carries a goal, a lower one for the mixed pattern.
        vbench::PrintRatio(figure, ours, reporter.Rate(Name(pattern.name, allocators[i], threads)),
                           glibc ? (pairs ? ">= 0.8" : ">= 0.6") : "");
      }
    }
  }
  std::printf("Scaling from 1 to %d threads (a site of its own per thread):\n", many);
  for (const auto& pattern : patterns) {
    for (const Allocator& allocator : allocators) {
      const double one = reporter.Rate(Name(pattern.name, allocator, 1));
      const double all = reporter.Rate(Name(pattern.name, allocator, many));
      // A figure without a positive rate on both sides is left out, which also avoids dividing by
      // zero. Rates of 10 and 40 million print 4.00x.
      if (one > 0 && all > 0) std::printf("  %-6s %-9s %.2fx\n", pattern.name, allocator.name, all / one);
    }
  }
  return 0;
}
