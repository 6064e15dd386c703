// The memory manager's benchmark: runs each pattern with every allocator in
// rounds (each round runs every allocator once, so that a change of the
// machine's load falls on all of them alike), then prints VMemAlloc's
// throughput as a ratio to each reference's, of the medians over the rounds.
//
// The rows, in the order they run:
// - one thread in a one-thread process: the C library's allocator, and our
//   locks, take a cheaper path while the process has never had a second
//   thread, so these rows all run before any benchmark starts one;
// - one thread in a process that has had others;
// - two threads, and as many threads as the process may run on at once (its
//   CPU affinity, not the machine's count of cores), each at sites of its own.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/single_threaded.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mem_patterns.h"
#include "ratio_reporter.h"

namespace {

constexpr int kRounds = 5;

// The threads the process may run on: the CPUs of its affinity mask.
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

template <typename Pattern>
void Run(benchmark::State& state, const Allocator* allocator) {
  // Each benchmark thread builds its own pattern, and its index selects the sites it allocates
  // from. Construction and destruction fall outside the timed loop.
  Pattern pattern(*allocator, state.thread_index());
  for (auto _ : state) pattern.Step();
  state.SetItemsProcessed(state.iterations());
}

// Run, refused once the process has had a second thread.
template <typename Pattern>
void RunAlone(benchmark::State& state, const Allocator* allocator) {
  if (__libc_single_threaded == 0) {
    state.SkipWithError("the process has had another thread");
    return;
  }
  Run<Pattern>(state, allocator);
}

// A pattern, and its goals against the C library and mimalloc on the rows
// that have them (pairs: one thread in a one-thread process; mixed: one
// thread and the most threads).
struct PatternRuns {
  const char* name;
  void (*run)(benchmark::State&, const Allocator*);
  void (*runAlone)(benchmark::State&, const Allocator*);
  bool goalAlone;
  bool goalThreaded;
  const char* glibcGoal;
  const char* mimallocGoal;
};

// A row: how many threads, and whether the process has had only one.
struct Row {
  int threads;
  bool alone;
};

std::string Name(const char* pattern, const Allocator& allocator, const Row& row) {
  return std::string(pattern) + (row.alone ? "/alone/" : "/") + allocator.name +
         "/real_time/threads:" + std::to_string(row.threads);
}

std::string RowText(const Row& row) {
  if (row.alone) return "1 thread, one-thread process";
  return std::to_string(row.threads) + (row.threads == 1 ? " thread" : " threads");
}

}  // namespace

int main(int argc, char** argv) {
  MakeRoomForLoadedAllocators(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int cpus = UsableCpus();
  const int many = cpus > 2 ? cpus : 2;
  PrepareSites(many);
  std::vector<std::string> missing;
  const std::vector<Allocator> allocators = Allocators(&missing);
  for (const std::string& name : missing)
    std::printf("not measured: %s is not installed (scripts/install-deps installs it)\n", name.c_str());

  const PatternRuns patterns[] = {
      {"pairs", Run<PairsPattern>, RunAlone<PairsPattern>, true, false, ">= 0.8", ""},
      {"mixed", Run<MixedPattern>, RunAlone<MixedPattern>, true, true, ">= 0.8", ">= 0.3"},
  };
  std::vector<Row> rows = {{1, true}, {1, false}, {2, false}};
  if (many > 2) rows.push_back({many, false});

  // The one-thread-process rows first, all their rounds, then the others.
  for (bool alone : {true, false}) {
    for (int round = 0; round < kRounds; ++round) {
      for (const PatternRuns& pattern : patterns) {
        for (const Row& row : rows) {
          if (row.alone != alone) continue;
          for (const Allocator& allocator : allocators) {
            const std::string name =
                std::string(pattern.name) + (row.alone ? "/alone/" : "/") + allocator.name;
            benchmark::RegisterBenchmark(name.c_str(), row.alone ? pattern.runAlone : pattern.run, &allocator)
                ->Threads(row.threads)
                ->UseRealTime()
                ->MinTime(0.1);
          }
        }
      }
    }
  }
  vbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nVMemAlloc/VMemFree throughput over each reference's, medians of %d rounds"
              " (%d usable CPUs):\n", kRounds, cpus);
  const Allocator& vellum = allocators[0];
  for (const PatternRuns& pattern : patterns) {
    for (const Row& row : rows) {
      const double ours = reporter.Rate(Name(pattern.name, vellum, row));
      const bool goalRow = row.alone ? pattern.goalAlone
                                     : pattern.goalThreaded && (row.threads == 1 || row.threads == many);
      for (size_t i = 1; i < allocators.size(); ++i) {
        const std::string reference = allocators[i].name;
        const char* goal = !goalRow                ? ""
                           : reference == "glibc"    ? pattern.glibcGoal
                           : reference == "mimalloc" ? pattern.mimallocGoal
                                                     : "";
        const std::string figure = std::string(pattern.name) + ", " + RowText(row) + ": vellum / " + reference;
        vbench::PrintRatio(figure, ours, reporter.Rate(Name(pattern.name, allocators[i], row)), goal);
      }
    }
  }
  std::printf("Scaling from 1 to %d threads (a site of its own per thread; 1 thread in a process that has had others):\n",
              many);
  for (const PatternRuns& pattern : patterns) {
    for (const Allocator& allocator : allocators) {
      const double one = reporter.Rate(Name(pattern.name, allocator, {1, false}));
      const double all = reporter.Rate(Name(pattern.name, allocator, {many, false}));
      if (one > 0 && all > 0) std::printf("  %-6s %-9s %.2fx\n", pattern.name, allocator.name, all / one);
    }
  }
  return 0;
}
