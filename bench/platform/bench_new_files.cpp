// A new file made through the platform layer (CreateFileA with CREATE_NEW,
// then CloseHandle), whose path does not exist as written and so is looked
// up without regard to case, beside the system's open(O_CREAT | O_EXCL) and
// close of a new file in the same folder, in one run; in a folder that holds
// 1,000 entries and in one that holds 50,000. The layer's figure should not
// fall with the folder's size: its lookup keeps the folder's names rather
// than reading them for each new file. Items are files made.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "ratio_reporter.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;

fs::path Base() {
  static const fs::path base = [] {
    const fs::path path =
        fs::temp_directory_path() / ("bench_new_files." + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return base;
}

// The folder of `entries` files for one benchmark, made once.
const std::string& Folder(const std::string& kind, int64_t entries) {
  static std::map<std::string, std::string> folders;
  const std::string key = kind + std::to_string(entries);
  auto found = folders.find(key);
  if (found != folders.end()) return found->second;
  const fs::path folder = Base() / key;
  fs::create_directories(folder);
  for (int64_t i = 0; i < entries; ++i) {
    const int descriptor =
        open((folder / ("old" + std::to_string(i) + ".dat")).c_str(), O_WRONLY | O_CREAT, 0644);
    if (descriptor < 0) std::abort();
    close(descriptor);
  }
  return folders[key] = folder.string();
}

uint64_t counter = 0;  // new names, never taken

void BM_LayerNewFile(benchmark::State& state) {
  const std::string& folder = Folder("layer", state.range(0));
  for (auto _ : state) {
    const std::string path = folder + "\\New" + std::to_string(++counter) + ".Dat";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) std::abort();
    CloseHandle(file);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SystemNewFile(benchmark::State& state) {
  const std::string& folder = Folder("system", state.range(0));
  for (auto _ : state) {
    const std::string path = folder + "/New" + std::to_string(++counter) + ".Dat";
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) std::abort();
    close(descriptor);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The rounds take turns, so that a figure and its reference share the same
// stretch of time.
void Register(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (int64_t entries : {1000, 50000}) {
      benchmark::RegisterBenchmark("BM_LayerNewFile", BM_LayerNewFile)->Arg(entries)->MinTime(0.2);
      benchmark::RegisterBenchmark("BM_SystemNewFile", BM_SystemNewFile)->Arg(entries)->MinTime(0.2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vbench::RatioReporter reporter;
  if (!vbench::RunBenchmarks(&argc, argv, reporter, [] {
        Folder("layer", 1000);
        Folder("layer", 50000);
        Folder("system", 1000);
        Folder("system", 50000);
        Register(5);
      })) {
    return 1;
  }
  for (const char* entries : {"1000", "50000"}) {
    vbench::PrintRatio(std::string("new file through the layer / open(O_CREAT), folder of ") +
                           entries + " entries",
                       reporter.Rate(std::string("BM_LayerNewFile/") + entries),
                       reporter.Rate(std::string("BM_SystemNewFile/") + entries), "");
  }
  vbench::PrintRatio("new file through the layer, folder of 50000 / of 1000 entries",
                     reporter.Rate("BM_LayerNewFile/50000"), reporter.Rate("BM_LayerNewFile/1000"),
                     ">= 0.5");
  std::error_code code;
  fs::remove_all(Base(), code);
  return 0;
}
