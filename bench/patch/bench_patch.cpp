// vlm patch on a pair of releases (by default 1 GB in 5,000 files; the
// settings VELLUM_BENCH_PATCH_MB and VELLUM_BENCH_PATCH_FILES make it
// smaller), beside references measured in the same rounds: tar of the new
// release piped to gzip -6, vlm create of the changed files alone, and one
// read of both trees (VELLUM_BENCH_PATCH_ROUNDS rounds, 3 by default; the
// figures are medians). The ratio lines give each reference's time over vlm
// patch's; the goal is vlm patch within 1.5 times vlm create of the changed
// files plus one read of both trees.
//
// The runner is a stand-in: zero bytes around the public key blob, which is
// all that vlm patch looks for in it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "ratio_reporter.h"
#include "signing_key.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;
std::map<std::string, std::vector<double>> g_seconds;

size_t Setting(const char* name, size_t fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? strtoull(value, nullptr, 10) : fallback;
}

// Content that packs about as well as a product's files: runs of words with
// random bytes among them.
std::string Content(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"level ", "sprite ", "0000", "\x01\x02\x03\x04", "map "};
  std::string content;
  content.reserve(size);
  while (content.size() < size) {
    if (random() % 4 == 0) content += static_cast<char>(random());
    else content += kWords[random() % 5];
  }
  content.resize(size);
  return content;
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// OLD and NEW (5% of the files changed, 1% added, 1% removed), the changed
// files alone, a key pair and a runner carrying its public half.
void MakeReleases() {
  const size_t files = Setting("VELLUM_BENCH_PATCH_FILES", 5000);
  const size_t bytes = Setting("VELLUM_BENCH_PATCH_MB", 1024) << 20;
  std::mt19937 random(7);
  for (size_t i = 0; i < files; ++i) {
    const std::string name = "Folder" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".dat";
    const std::string content = Content(random, bytes / files);
    const uint32_t fate = random() % 100;
    if (fate != 0) Write(g_root / "old" / name, content);
    if (fate == 1) continue;  // removed
    const std::string next = fate < 7 ? Content(random, bytes / files) : content;
    Write(g_root / "new" / name, next);
    if (fate != 0 && next == content) continue;
    Write(g_root / "changed" / name, next);
  }
  RunVlm({"keygen", "--bits", "2048", "--force", "-o", (g_root / "bench").string()});
  std::ifstream in(g_root / "bench.pub", std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Write(g_root / "runner", std::string(65536, '\0') + blob + std::string(1000, '\0'));
}

using Step = std::function<int()>;

// The four commands of a round, in the order they run.
std::vector<std::pair<std::string, Step>> Steps() {
  return {
      {"tar | gzip -6",
       [] {
         const std::string command = "tar -cf - -C '" + (g_root / "new").string() + "' . | gzip -6 > '" +
                                     (g_root / "new.tar.gz").string() + "'";
         return system(command.c_str());
       }},
      {"vlm create changed",
       [] { return RunVlm({"create", "-q", (g_root / "changed.vlm").string(), (g_root / "changed").string()}); }},
      {"read both trees",
       [] {
         // The same reads as vlm's comparison: 1 MB at a page boundary.
         constexpr size_t kSize = 1 << 20;
         const vbench::AlignedBytes buffer = vbench::AlignedBuffer(kSize);
         char* bytes = reinterpret_cast<char*>(buffer.get());
         for (const char* tree : {"old", "new"}) {
           for (const auto& entry : fs::recursive_directory_iterator(g_root / tree)) {
             if (!entry.is_regular_file()) continue;
             std::ifstream in(entry.path(), std::ios::binary);
             while (in.read(bytes, kSize) || in.gcount() > 0) {
               benchmark::DoNotOptimize(bytes);
             }
           }
         }
         return 0;
       }},
      {"vlm patch",
       [] {
         fs::remove(g_root / "patch");
         return RunVlm({"patch", (g_root / "old").string(), (g_root / "new").string(), "--runner",
                        (g_root / "runner").string(), "--sign", (g_root / "bench.key").string(), "-o",
                        (g_root / "patch").string()});
       }},
  };
}

// One round runs every command once; the rounds interleave the commands so
// that a change in the machine's load falls on all of them alike. Each
// figure is the median of its rounds.
void BM_Round(benchmark::State& state) {
  const auto steps = Steps();
  for (auto _ : state) {
    for (const auto& [name, step] : steps) {
      const auto start = std::chrono::steady_clock::now();
      if (step() != 0) state.SkipWithError((name + " failed").c_str());
      g_seconds[name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
}

double Median(const std::string& name) {
  std::vector<double> values = g_seconds[name];
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

BENCHMARK(BM_Round)->Iterations(static_cast<benchmark::IterationCount>(Setting("VELLUM_BENCH_PATCH_ROUNDS", 3)))
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string folder = (fs::temp_directory_path() / "vellum-bench-patch.XXXXXX").string();
  if (mkdtemp(&folder[0]) == nullptr) return 1;
  g_root = folder;
  MakeReleases();
  benchmark::RunSpecifiedBenchmarks();
  const double patch = Median("vlm patch");
  const double create = Median("vlm create changed");
  const double read = Median("read both trees");
  const double tar = Median("tar | gzip -6");
  printf("medians of %zu rounds: vlm patch %.2f s, tar | gzip -6 %.2f s, vlm create of the changed files %.2f s, "
         "one read of both trees %.2f s\n",
         g_seconds["vlm patch"].size(), patch, tar, create, read);
  // Higher is better in every ratio line: the reference's time over vlm patch's.
  if (patch > 0) {
    printf("ratio: (tar | gzip -6) / vlm patch = %.3f\n", tar / patch);
    printf("ratio: vlm create of the changed files / vlm patch = %.3f\n", create / patch);
    printf("ratio: (vlm create of the changed files + one read of both trees) / vlm patch = %.3f (goal >= 0.667)\n",
           (create + read) / patch);
  }
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  benchmark::Shutdown();
  return 0;
}
