// Eight reader threads reading random files of one archive on a CD-ROM drive
// (a folder of VELLUM_CDROM_PATHS), served by the read worker in its sweep
// order and, beside it in the same run, the same reads served first come
// first served. The figure is the total distance the read position moves
// over the host file (from the end of one read to the start of the next),
// for each order; ratio = first come first served / sweep.
//
// The host file lies in the page cache, where a jump costs nothing, so each
// host-file read is made to cost what a drive's seek would: 100 us plus
// 1 us per 64 KiB the position moves. That keeps the queue as full as a
// slow drive keeps it; time_ratio compares the rounds' wall times under
// that cost (first come first served / sweep).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "file/read_at.h"
#include "file/read_worker.h"
#include "file/startup_objects.h"
#include "vapi.h"

namespace {

constexpr int kReaders = 8;
constexpr int kFilesPerReader = 24;
constexpr int kFiles = 160;

std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The archive: kFiles stored files of 4 KiB to 384 KiB, about 30 MB.
struct Fixture {
  std::filesystem::path folder;
  HANDLE archive = nullptr;
  HANDLE host = nullptr;
  std::vector<std::string> names;
};

const Fixture* gMade = nullptr;

const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("bench_read_worker." + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    f.folder = folder;
    setenv("VELLUM_CDROM_PATHS", folder.string().c_str(), 1);
    std::mt19937 random(2024);
    std::vector<vwriter::ArchiveFile> files(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      files[i].name = "file" + std::to_string(i) + ".bin";
      files[i].data.resize(4096 + random() % (380 * 1024));
      for (uint8_t& byte : files[i].data) byte = static_cast<uint8_t>(random());
      f.names.push_back(files[i].name);
    }
    std::string error;
    const std::string path = (folder / "disc.vlm").string();
    if (!vwriter::WriteArchiveFile(path, files, {}, error)) abort();
    if (!VFileOpenArchive(WindowsPath(path).c_str(), 0, 0, &f.archive)) abort();
    f.host = static_cast<ARCHIVEREC*>(f.archive)->handle;
    return f;
  }();
  gMade = &fixture;
  return fixture;
}

// Where the host file's read position went: the distance moved so far.
std::atomic<uint64_t> gDistance{0};
uint64_t gNextPosition = 0;  // the worker's alone
HANDLE gHost = nullptr;

void Measure(HANDLE handle, uint32_t position, uint32_t count) {
  if (handle != gHost) return;
  const uint64_t moved = position > gNextPosition ? position - gNextPosition : gNextPosition - position;
  gNextPosition = static_cast<uint64_t>(position) + count;
  gDistance += moved;
  std::this_thread::sleep_for(std::chrono::microseconds(100 + moved / 65536));
}

// The other order: the oldest ready request.
REQUEST* FirstComeFirstServed(const VList* queue, const ARCHIVEREC*, uint32_t, uint32_t) {
  for (void* node = queue->terminator.next; reinterpret_cast<intptr_t>(node) > 0;
       node = static_cast<REQUEST*>(node)->link.next) {
    REQUEST* request = static_cast<REQUEST*>(node);
    if (IsRequestReady(queue, request)) return request;
  }
  return nullptr;
}

// One round: every reader reads its files whole, one after another. The
// same files in the same order for either chooser.
uint64_t Round(RequestChooser chooser, uint32_t seed) {
  const Fixture& f = TheFixture();
  EnterCriticalSection(&gArchiveLock);
  SetRequestChooser(chooser);
  LeaveCriticalSection(&gArchiveLock);
  gHost = f.host;
  gDistance = 0;
  SetReadAtObserver(Measure);
  std::vector<std::thread> readers;
  for (int id = 0; id < kReaders; ++id) {
    readers.emplace_back([&f, id, seed] {
      std::mt19937 random(seed * 131u + static_cast<uint32_t>(id));
      std::vector<uint8_t> buffer;
      for (int n = 0; n < kFilesPerReader; ++n) {
        HANDLE file = nullptr;
        if (!VFileOpenFile(f.archive, f.names[random() % f.names.size()].c_str(), 0, &file)) abort();
        buffer.resize(VFileGetFileSize(file, nullptr));
        if (!VFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, nullptr)) {
          abort();
        }
        VFileCloseFile(file);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  SetReadAtObserver(nullptr);
  return gDistance.load();
}

// The last run's ratios, printed at the end for scripts/bench's summary.
double gDistanceRatio = 0;
double gTimeRatio = 0;

void BM_EightReadersOnOneCdArchive(benchmark::State& state) {
  uint64_t sweep = 0, fcfs = 0;
  double sweepSeconds = 0, fcfsSeconds = 0;
  uint32_t seed = 1;
  TheFixture();  // made before the clock runs
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sweep += Round(NextRequest, seed);
    auto middle = std::chrono::steady_clock::now();
    fcfs += Round(FirstComeFirstServed, seed);
    auto end = std::chrono::steady_clock::now();
    sweepSeconds += std::chrono::duration<double>(middle - start).count();
    fcfsSeconds += std::chrono::duration<double>(end - middle).count();
    ++seed;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["sweep_MB"] = static_cast<double>(sweep) / 1e6 / rounds;
  state.counters["fcfs_MB"] = static_cast<double>(fcfs) / 1e6 / rounds;
  state.counters["distance_ratio"] = sweep != 0 ? static_cast<double>(fcfs) / static_cast<double>(sweep) : 0;
  state.counters["time_ratio"] = sweepSeconds != 0 ? fcfsSeconds / sweepSeconds : 0;
  gDistanceRatio = state.counters["distance_ratio"];
  gTimeRatio = state.counters["time_ratio"];
}
BENCHMARK(BM_EightReadersOnOneCdArchive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gDistanceRatio > 0) {
    printf("ratio: read position travel, first come first served / sweep = %.3f\n", gDistanceRatio);
    printf("ratio: wall time under a seek cost, first come first served / sweep = %.3f\n", gTimeRatio);
  }
  if (gMade != nullptr) {
    VFileCloseArchive(gMade->archive);
    std::error_code error;
    std::filesystem::remove_all(gMade->folder, error);
  }
  return 0;
}
