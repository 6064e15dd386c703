// The memory manager's benchmark: runs the patterns, then prints each
// VMemAlloc figure as a ratio to malloc measured in the same run, and how
// each allocator's throughput grows from 1 to 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "mem_patterns.h"

namespace {

// Keeps every run's throughput (blocks per second of wall time, all threads
// together) by its name, on top of the console output. With repetitions the
// median stands for the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      std::string name = run.run_name.str();
      if (median || medians_.count(name) == 0) rates_[name] = items->second.value;
      if (median) medians_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Rate(const char* pattern, const char* allocator, int threads) const {
    std::string name =
        PatternName(pattern, allocator) + "/real_time/threads:" + std::to_string(threads);
    auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

void PrintRatios(const RatioReporter& reporter) {
  std::printf("\nVMemAlloc/VMemFree against malloc/free (throughput ratio, higher is better):\n");
  for (const char* pattern : {"pairs", "mixed"}) {
    for (int threads : {1, 8}) {
      double vellum = reporter.Rate(pattern, "vellum", threads);
      double libc = reporter.Rate(pattern, "malloc", threads);
      if (vellum > 0 && libc > 0)
        std::printf("  %-6s %d thread%s: %.2f\n", pattern, threads, threads == 1 ? " " : "s",
                    vellum / libc);
    }
  }
  std::printf("Scaling from 1 to 8 threads (8 sites):\n");
  for (const char* pattern : {"pairs", "mixed"})
    for (const char* allocator : {"vellum", "malloc"}) {
      double one = reporter.Rate(pattern, allocator, 1);
      double eight = reporter.Rate(pattern, allocator, 8);
      if (one > 0 && eight > 0) std::printf("  %-6s %-7s %.2fx\n", pattern, allocator, eight / one);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterMemPatterns();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
