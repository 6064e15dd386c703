// Reading files from archives with VFileReadFile, each beside a plain
// ReadFile of the same bytes from a file of their own in the same run:
// a 64 MB stored file read whole, the same file enciphered, the same file
// imploded, and a 4 MB stored file read byte by byte through the read
// buffer. Ratio = archive bytes per second / plain bytes per second.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "sector_packers.h"
#include "vapi.h"

namespace {

constexpr uint32_t kLarge = 64u << 20;
constexpr uint32_t kSmall = 4u << 20;

std::string Folder() {
  static const std::string folder = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("bench_archive_read." + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

// Text-like bytes, so that implode has something to do.
std::vector<uint8_t> Contents(uint32_t size) {
  std::vector<uint8_t> data;
  data.reserve(size + 64);
  uint32_t x = 12345;
  while (data.size() < size) {
    x = x * 1103515245u + 12345u;
    const std::string word = "word" + std::to_string((x >> 16) % 300) + (x % 7 == 0 ? "\r\n" : " ");
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(size);
  return data;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* stream = fopen(path.c_str(), "wb");
  if (stream == nullptr || fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) abort();
  fclose(stream);
}

std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The fixture files, made once: plain copies and one archive holding the
// large file stored, enciphered and imploded, and the small one stored.
struct Files {
  std::string plainLarge, plainSmall;
  HANDLE archive = nullptr;
};

const Files& Fixture() {
  static const Files files = [] {
    Files f;
    const std::vector<uint8_t> large = Contents(kLarge);
    const std::vector<uint8_t> small(large.begin(), large.begin() + kSmall);
    f.plainLarge = WindowsPath(Folder() + "/large.bin");
    f.plainSmall = WindowsPath(Folder() + "/small.bin");
    Save(Folder() + "/large.bin", large);
    Save(Folder() + "/small.bin", small);
    static const vwriter::SectorPacker implode = vwriter::ImplodePacker();
    std::vector<vwriter::ArchiveFile> entries(4);
    const char* names[] = {"stored", "enciphered", "imploded", "small"};
    for (size_t i = 0; i < 4; ++i) {
      entries[i].name = names[i];
      entries[i].data = i == 3 ? small : large;
    }
    entries[1].options.encrypt = true;
    entries[2].options.packer = &implode;
    std::string error;
    if (!vwriter::WriteArchiveFile(Folder() + "/bench.vlm", entries, vwriter::WriterOptions(), error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    if (!VFileOpenArchive(WindowsPath(Folder() + "/bench.vlm").c_str(), 0, 0, &f.archive)) abort();
    return f;
  }();
  return files;
}

std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer(kLarge);
  return buffer;
}

// Reference: the same bytes from a plain file with the system's read.
void PlainRead(benchmark::State& state, const std::string& path, uint32_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) abort();
  for (auto _ : state) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    if (!ReadFile(file, Buffer().data(), size, &got, nullptr) || got != size) abort();
    benchmark::ClobberMemory();
  }
  CloseHandle(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_PlainReadFile64MB(benchmark::State& state) { PlainRead(state, Fixture().plainLarge, kLarge); }
void BM_PlainReadFile4MB(benchmark::State& state) { PlainRead(state, Fixture().plainSmall, kSmall); }

// The whole file in one VFileReadFile.
void ArchiveRead(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    HANDLE file = nullptr;
    if (!VFileOpenFile(Fixture().archive, name, 0, &file)) abort();
    uint32_t got = 0;
    if (!VFileReadFile(file, Buffer().data(), kLarge, &got, nullptr) || got != kLarge) abort();
    benchmark::ClobberMemory();
    VFileCloseFile(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge);
}

void BM_ArchiveStored64MB(benchmark::State& state) { ArchiveRead(state, "stored"); }
void BM_ArchiveEnciphered64MB(benchmark::State& state) { ArchiveRead(state, "enciphered"); }
void BM_ArchiveImploded64MB(benchmark::State& state) { ArchiveRead(state, "imploded"); }

void BM_ArchiveByteByByte4MB(benchmark::State& state) {
  uint8_t* out = Buffer().data();
  for (auto _ : state) {
    HANDLE file = nullptr;
    if (!VFileOpenFile(Fixture().archive, "small", 0, &file)) abort();
    for (uint32_t i = 0; i < kSmall; ++i) {
      if (!VFileReadFile(file, out + i, 1, nullptr, nullptr)) abort();
    }
    benchmark::ClobberMemory();
    VFileCloseFile(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSmall);
}

BENCHMARK(BM_PlainReadFile64MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveStored64MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveEnciphered64MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveImploded64MB)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainReadFile4MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveByteByByte4MB)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  VFileCloseArchive(Fixture().archive);
  std::filesystem::remove_all(Folder());
  return 0;
}
