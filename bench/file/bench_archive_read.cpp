// Reading files from archives with VFileReadFile, each beside a reference
// read of the same bytes in the same run: a 64 MB stored file read whole
// beside a plain ReadFile of a file of its own; the same file enciphered
// beside the stored read (what deciphering costs); the same file imploded;
// and a 4 MB stored file read byte by byte through the read buffer, beside
// the plain read of 4 MB; the same 64 MB stored file in an archive laid out
// as vlm create lays it out (the writer's options of vlm create: a name list,
// large stored files aligned) and as vlm create --no-align does (its data at
// offset 32, behind the header), each beside the stored read at 4096. Beside
// the made bytes, real ones: 4 MB of the machine's programs (real_files.h)
// stored, enciphered and imploded, read whole beside a plain read of the
// same bytes. Ratio = bytes per second / the reference's.
//
// The read buffer is aligned to 4096, and every file's data starts at an
// offset aligned to 4096 in the archive as in its plain copy (padding files
// fill the gaps), so that the system's copy sees the same relation of source
// and destination in every read. The repetitions are interleaved: each round
// runs every benchmark once, and the ratios are of the medians.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "file/format.h"
#include "ratio_reporter.h"
#include "real_files.h"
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
// large file stored, enciphered and imploded, and the small one stored, each
// stored file at an offset aligned to 4096.
struct Files {
  std::string plainLarge, plainSmall, plainReal;
  uint32_t realSize = 0;  // 0: no real file on this machine
  HANDLE archive = nullptr;
  HANDLE created = nullptr;    // laid out as vlm create does
  HANDLE unaligned = nullptr;  // laid out as vlm create --no-align does
  uint32_t createdOffset = 0, unalignedOffset = 0;  // of the data, in each
};

constexpr uint32_t kAlignment = 4096;

// An archive of the one file "stored" with vlm create's writer options
// (`alignment` for large files: vlm create's, or 0 as with --no-align),
// open; `offset` is where its data lies.
HANDLE CreateLayout(const std::vector<uint8_t>& data, uint32_t alignment, const char* name,
                    uint32_t* offset) {
  std::vector<vwriter::ArchiveFile> entries(1);
  entries[0].name = "stored";
  entries[0].data = data;
  vwriter::WriterOptions options;
  options.largeFileAlignment = alignment;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!vwriter::WriteArchive(entries, options, bytes, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  *offset = alignment != 0 ? alignment : vformat::kHeaderSize;
  if (bytes.size() < *offset + data.size() ||
      !std::equal(data.begin(), data.end(), bytes.begin() + *offset)) {
    fprintf(stderr, "%s: the stored file is not at offset %u\n", name, *offset);
    abort();
  }
  Save(Folder() + "/" + name, bytes);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(WindowsPath(Folder() + "/" + name).c_str(), 0, 0, &archive)) abort();
  return archive;
}

const Files& Fixture() {
  static const Files files = [] {
    Files f;
    const std::vector<uint8_t> large = Contents(kLarge);
    const std::vector<uint8_t> small(large.begin(), large.begin() + kSmall);
    // Up to 4 MB of programs, a multiple of 4096 bytes.
    const vbench::RealSet realSet = vbench::RealProgram(kSmall, kAlignment);
    vbench::DescribeRealSet("real program", realSet);
    const std::vector<uint8_t>& real = realSet.bytes;
    f.realSize = static_cast<uint32_t>(real.size());
    f.plainLarge = WindowsPath(Folder() + "/large.bin");
    f.plainSmall = WindowsPath(Folder() + "/small.bin");
    f.plainReal = WindowsPath(Folder() + "/real.bin");
    Save(Folder() + "/large.bin", large);
    Save(Folder() + "/small.bin", small);
    Save(Folder() + "/real.bin", real);
    static const vwriter::SectorPacker implode = vwriter::ImplodePacker();
    // Data follows the 32-byte header in list order: a padding file first,
    // then files whose sizes are multiples of 4096; the imploded ones last.
    std::vector<vwriter::ArchiveFile> entries(8);
    const char* names[] = {"padding", "stored", "enciphered", "small", "real stored", "real enciphered",
                           "imploded", "real imploded"};
    for (size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
    entries[0].data.assign(kAlignment - vformat::kHeaderSize, 0);
    entries[1].data = large;
    entries[2].data = large;
    entries[2].options.encrypt = true;
    entries[3].data = small;
    entries[4].data = real;
    entries[5].data = real;
    entries[5].options.encrypt = true;
    entries[6].data = large;
    entries[6].options.packer = &implode;
    entries[7].data = real;
    entries[7].options.packer = &implode;
    vwriter::WriterOptions options;
    options.nameList = false;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vwriter::WriteArchive(entries, options, bytes, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    // The stored copies are where the layout says.
    const size_t realAt = kAlignment + 2 * size_t{kLarge} + kSmall;
    if (bytes.size() < realAt + 2 * real.size() ||
        !std::equal(large.begin(), large.end(), bytes.begin() + kAlignment) ||
        !std::equal(small.begin(), small.end(), bytes.begin() + kAlignment + 2 * size_t{kLarge}) ||
        !std::equal(real.begin(), real.end(), bytes.begin() + realAt)) {
      fprintf(stderr, "the stored files are not at offsets aligned to %u\n", kAlignment);
      abort();
    }
    Save(Folder() + "/bench.vlm", bytes);
    if (!VFileOpenArchive(WindowsPath(Folder() + "/bench.vlm").c_str(), 0, 0, &f.archive)) abort();
    f.created = CreateLayout(large, vwriter::kDefaultFileAlignment, "created.vlm", &f.createdOffset);
    f.unaligned = CreateLayout(large, 0, "unaligned.vlm", &f.unalignedOffset);
    return f;
  }();
  return files;
}

uint8_t* Buffer() {
  static vbench::AlignedBytes buffer = vbench::AlignedBuffer(kLarge);
  return buffer.get();
}

// Reference: the same bytes from a plain file with the system's read.
void PlainRead(benchmark::State& state, const std::string& path, uint32_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) abort();
  for (auto _ : state) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    if (!ReadFile(file, Buffer(), size, &got, nullptr) || got != size) abort();
    benchmark::ClobberMemory();
  }
  CloseHandle(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_PlainReadFile64MB(benchmark::State& state) { PlainRead(state, Fixture().plainLarge, kLarge); }
void BM_PlainReadFile4MB(benchmark::State& state) { PlainRead(state, Fixture().plainSmall, kSmall); }

// Skips a benchmark of the real bytes when the machine has none.
bool RealPresent(benchmark::State& state) {
  if (Fixture().realSize != 0) return true;
  state.SkipWithError("no real program on this machine");
  return false;
}
void BM_PlainReadReal(benchmark::State& state) {
  if (RealPresent(state)) PlainRead(state, Fixture().plainReal, Fixture().realSize);
}

// The whole file of `size` bytes in one VFileReadFile.
void ArchiveRead(benchmark::State& state, const char* name, HANDLE archive = Fixture().archive,
                 uint32_t size = kLarge) {
  for (auto _ : state) {
    HANDLE file = nullptr;
    if (!VFileOpenFile(archive, name, 0, &file)) abort();
    uint32_t got = 0;
    if (!VFileReadFile(file, Buffer(), size, &got, nullptr) || got != size) abort();
    benchmark::ClobberMemory();
    VFileCloseFile(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
void RealRead(benchmark::State& state, const char* name) {
  if (RealPresent(state)) ArchiveRead(state, name, Fixture().archive, Fixture().realSize);
}

void BM_ArchiveStored64MB(benchmark::State& state) { ArchiveRead(state, "stored"); }
void BM_ArchiveEnciphered64MB(benchmark::State& state) { ArchiveRead(state, "enciphered"); }
void BM_ArchiveImploded64MB(benchmark::State& state) { ArchiveRead(state, "imploded"); }
void BM_ArchiveStoredAsCreated64MB(benchmark::State& state) {
  ArchiveRead(state, "stored", Fixture().created);
}
void BM_ArchiveStoredNotAligned64MB(benchmark::State& state) {
  ArchiveRead(state, "stored", Fixture().unaligned);
}
void BM_ArchiveStoredReal(benchmark::State& state) { RealRead(state, "real stored"); }
void BM_ArchiveEncipheredReal(benchmark::State& state) { RealRead(state, "real enciphered"); }
void BM_ArchiveImplodedReal(benchmark::State& state) { RealRead(state, "real imploded"); }

void BM_ArchiveByteByByte4MB(benchmark::State& state) {
  uint8_t* out = Buffer();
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

// Each round registers every benchmark once, so that the repetitions of a
// figure and of its reference are spread over the same stretch of time.
void Register(int rounds) {
  struct Entry {
    const char* name;
    void (*run)(benchmark::State&);
    bool everyRound;
  };
  const Entry entries[] = {
      {"BM_PlainReadFile64MB", BM_PlainReadFile64MB, true},
      {"BM_ArchiveStored64MB", BM_ArchiveStored64MB, true},
      {"BM_ArchiveStoredAsCreated64MB", BM_ArchiveStoredAsCreated64MB, true},
      {"BM_ArchiveStoredNotAligned64MB", BM_ArchiveStoredNotAligned64MB, true},
      {"BM_ArchiveEnciphered64MB", BM_ArchiveEnciphered64MB, true},
      {"BM_ArchiveImploded64MB", BM_ArchiveImploded64MB, false},
      {"BM_PlainReadFile4MB", BM_PlainReadFile4MB, true},
      {"BM_ArchiveByteByByte4MB", BM_ArchiveByteByByte4MB, false},
      {"BM_PlainReadReal", BM_PlainReadReal, true},
      {"BM_ArchiveStoredReal", BM_ArchiveStoredReal, true},
      {"BM_ArchiveEncipheredReal", BM_ArchiveEncipheredReal, true},
      {"BM_ArchiveImplodedReal", BM_ArchiveImplodedReal, true},
  };
  for (int round = 0; round < rounds; ++round) {
    for (const Entry& entry : entries) {
      if (!entry.everyRound && round % 2 == 1) continue;  // the slow ones every other round
      benchmark::RegisterBenchmark(entry.name, entry.run)->Unit(benchmark::kMillisecond)->MinTime(0.2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vbench::RatioReporter reporter;
  if (!vbench::RunBenchmarks(&argc, argv, reporter, [] {
        Fixture();
        Register(5);
      })) {
    return 1;
  }
  const double plain = reporter.Rate("BM_PlainReadFile64MB");
  const double stored = reporter.Rate("BM_ArchiveStored64MB");
  vbench::PrintRatio("archive read, stored / plain read", stored, plain, "");
  vbench::PrintRatio("archive read, enciphered / stored", reporter.Rate("BM_ArchiveEnciphered64MB"), stored,
                     ">= 0.5");
  const std::string created = "archive read, stored at vlm create's offset " +
                              std::to_string(Fixture().createdOffset) + " / at 4096";
  vbench::PrintRatio(created, reporter.Rate("BM_ArchiveStoredAsCreated64MB"), stored, ">= 0.95");
  const std::string unaligned = "archive read, stored at --no-align's offset " +
                                std::to_string(Fixture().unalignedOffset) + " / at 4096";
  vbench::PrintRatio(unaligned, reporter.Rate("BM_ArchiveStoredNotAligned64MB"), stored, "");
  vbench::PrintRatio("archive read, imploded / plain read", reporter.Rate("BM_ArchiveImploded64MB"), plain, "");
  vbench::PrintRatio("archive read, byte by byte / plain read of 4 MB",
                     reporter.Rate("BM_ArchiveByteByByte4MB"), reporter.Rate("BM_PlainReadFile4MB"), "");
  const double realPlain = reporter.Rate("BM_PlainReadReal");
  const double realStored = reporter.Rate("BM_ArchiveStoredReal");
  vbench::PrintRatio("archive read of a real program, stored / plain read", realStored, realPlain, "");
  vbench::PrintRatio("archive read of a real program, enciphered / stored", reporter.Rate("BM_ArchiveEncipheredReal"),
                     realStored, "");
  vbench::PrintRatio("archive read of a real program, imploded / plain read", reporter.Rate("BM_ArchiveImplodedReal"),
                     realPlain, "");
  VFileCloseArchive(Fixture().archive);
  VFileCloseArchive(Fixture().created);
  VFileCloseArchive(Fixture().unaligned);
  std::filesystem::remove_all(Folder());
  return 0;
}
