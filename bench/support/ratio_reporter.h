// What every benchmark shares: buffers aligned to a page, and a console
// reporter that keeps each benchmark's median rate so that the program can
// print its figures as ratios to a reference measured in the same run.
//
// Alignment matters here: on some processors the C library's memcpy and the
// kernel's read copy run several times slower when the destination minus the
// source is 16 modulo 64, which is where a large malloc'd buffer lands
// against a page. Every buffer a benchmark times is therefore aligned to
// 4096, and file data is read from offsets aligned alike, so that a figure
// and its reference copy bytes in the same relation.
//
// Ratio lines have the form
//   ratio: <figure> = <value> (goal <goal>)
// and scripts/bench gathers them into its summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vbench {

constexpr size_t kPageAlignment = 4096;

struct FreeAligned {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], FreeAligned>;

// `size` bytes (at least one page) at a 4096-byte boundary, filled with `fill`.
inline AlignedBytes AlignedBuffer(size_t size, uint8_t fill = 0) {
  const size_t rounded = (std::max<size_t>(size, 1) + kPageAlignment - 1) / kPageAlignment * kPageAlignment;
  void* p = std::aligned_alloc(kPageAlignment, rounded);
  if (p == nullptr) std::abort();
  std::fill_n(static_cast<uint8_t*>(p), rounded, fill);
  return AlignedBytes(static_cast<uint8_t*>(p));
}

// Keeps, by benchmark name (without its "/repeats:" or "/min_time:" part), the rate of every
// run (bytes per second, else items per second); Rate gives their median, or
// the median aggregate when only aggregates were reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      double rate = 0;
      for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        auto found = run.counters.find(counter);
        if (found != run.counters.end()) {
          rate = found->second.value;
          break;
        }
      }
      if (rate <= 0) continue;
      const std::string name = BaseName(run.run_name.str());
      (median ? medians_ : samples_)[name].push_back(rate);
      if (std::getenv("VBENCH_DEBUG")) std::fprintf(stderr, "kept %s %g\n", name.c_str(), rate);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Rate(const std::string& name) const {
    auto found = medians_.find(name);
    if (found != medians_.end()) return found->second.back();
    found = samples_.find(name);
    if (found == samples_.end()) return 0;
    std::vector<double> sorted = found->second;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

  // How many runs of `name` were kept.
  size_t Samples(const std::string& name) const {
    auto found = samples_.find(name);
    return found == samples_.end() ? 0 : found->second.size();
  }

 private:
  // The name without the parts that only say how it was run.
  static std::string BaseName(std::string name) {
    for (const char* part : {"/repeats:", "/min_time:"}) {
      const size_t at = name.find(part);
      if (at == std::string::npos) continue;
      const size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }

  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, std::vector<double>> medians_;
};

// What every benchmark program's main does first: takes the library's
// arguments, makes its fixtures with `prepare` (before any timing), runs
// every benchmark through `reporter` and shuts the library down. False when
// the command line holds an argument the library does not know.
template <typename Prepare>
bool RunBenchmarks(int* argc, char** argv, RatioReporter& reporter, Prepare prepare) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  prepare();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}
inline bool RunBenchmarks(int* argc, char** argv, RatioReporter& reporter) {
  return RunBenchmarks(argc, argv, reporter, [] {});
}

// Prints one ratio line; nothing when either rate is missing.
inline void PrintRatio(const std::string& figure, double rate, double reference, const char* goal) {
  if (rate <= 0 || reference <= 0) {
    std::printf("ratio: %s = n/a (not measured)\n", figure.c_str());
    return;
  }
  if (goal != nullptr && goal[0] != '\0') {
    std::printf("ratio: %s = %.3f (goal %s)\n", figure.c_str(), rate / reference, goal);
  } else {
    std::printf("ratio: %s = %.3f\n", figure.c_str(), rate / reference);
  }
}

}  // namespace vbench
