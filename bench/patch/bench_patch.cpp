// vlm patch on a pair of releases (by default 1 GB in 5,000 files; the
// settings VELLUM_BENCH_PATCH_MB and VELLUM_BENCH_PATCH_FILES make it
// smaller), beside two references measured in the same run: tar of the new
// release piped to gzip -6, and vlm create of the changed files alone. The
// last lines give vlm patch's time as a ratio of each, and of vlm create
// plus one read of both trees.
//
// The runner is a stand-in: zero bytes around the public key blob, which is
// all that vlm patch looks for in it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "signing_key.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;
std::map<std::string, double> g_seconds;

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

void Record(benchmark::State& state, const char* name,
            const std::function<int()>& work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (work() != 0) state.SkipWithError("the command failed");
    g_seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

void BM_TarGzip(benchmark::State& state) {
  const std::string command = "tar -cf - -C '" + (g_root / "new").string() + "' . | gzip -6 > '" +
                              (g_root / "new.tar.gz").string() + "'";
  Record(state, "tar | gzip -6", [&] { return system(command.c_str()); });
}

void BM_CreateChanged(benchmark::State& state) {
  Record(state, "vlm create changed", [] {
    return RunVlm({"create", (g_root / "changed.vlm").string(), (g_root / "changed").string()});
  });
}

void BM_ReadBoth(benchmark::State& state) {
  Record(state, "read both trees", [] {
    std::vector<char> buffer(1 << 20);
    for (const char* tree : {"old", "new"}) {
      for (const auto& entry : fs::recursive_directory_iterator(g_root / tree)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
          benchmark::DoNotOptimize(buffer.data());
        }
      }
    }
    return 0;
  });
}

void BM_Patch(benchmark::State& state) {
  Record(state, "vlm patch", [] {
    fs::remove(g_root / "patch");
    return RunVlm({"patch", (g_root / "old").string(), (g_root / "new").string(), "--runner",
                   (g_root / "runner").string(), "--sign", (g_root / "bench.key").string(), "-o",
                   (g_root / "patch").string()});
  });
}

BENCHMARK(BM_TarGzip)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CreateChanged)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadBoth)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Patch)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string folder = (fs::temp_directory_path() / "vellum-bench-patch.XXXXXX").string();
  if (mkdtemp(&folder[0]) == nullptr) return 1;
  g_root = folder;
  MakeReleases();
  benchmark::RunSpecifiedBenchmarks();
  const double patch = g_seconds["vlm patch"];
  const double create = g_seconds["vlm create changed"];
  if (patch > 0 && create > 0) {
    printf("vlm patch / (tar | gzip -6):                   %.2f\n", patch / g_seconds["tar | gzip -6"]);
    printf("vlm patch / vlm create of the changed files:   %.2f\n", patch / create);
    printf("vlm patch / (create + one read of both trees): %.2f (goal: at most 1.5)\n",
           patch / (create + g_seconds["read both trees"]));
  }
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  benchmark::Shutdown();
  return 0;
}
