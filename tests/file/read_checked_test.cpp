// ReadFileChecked, the read that tells a damaged sector from a sound one:
// sound files read as VFileReadFile reads them, from any place; each kind of
// damage is found at its sector, with the sound sectors before it
// delivered (a damaged zstd frame among them); and a damaged sector that an
// unchecked read left zero-filled in the one-sector cache is still found.
#include <algorithm>

#include "read_fixture.h"

namespace {

using namespace vfixture;
using vread::Damage;
using vread::DamagingPacker;

constexpr uint32_t kSector = 512;  // sector shift 0

// Four sectors of text; the third begins with 'Z'.
std::vector<uint8_t> FourSectors() {
  std::vector<uint8_t> data = vread::TextData(4 * kSector - 100, 21);
  data[2 * kSector] = 'Z';
  return data;
}

struct Checked {
  BOOL ok;
  DWORD error;
  uint32_t count;
  SectorFault fault;
  std::vector<uint8_t> bytes;
};

Checked ReadChecked(HANDLE file, uint32_t position, uint32_t toRead) {
  Checked result{};
  std::vector<uint8_t> buffer(toRead + 1);
  SetLastError(0);
  result.ok = ReadFileChecked(file, position, buffer.data(), toRead, &result.count, &result.fault);
  result.error = result.ok ? 0 : GetLastError();
  buffer.resize(std::min(result.count, toRead));
  result.bytes = buffer;
  return result;
}

class FileReadChecked : public ArchiveTest {
 protected:
  void TearDown() override {
    Close();
    ArchiveTest::TearDown();
  }
  void Close() {
    if (file_ != nullptr) VFileCloseFile(file_);
    if (archive_ != nullptr) VFileCloseArchive(archive_);
    file_ = nullptr;
    archive_ = nullptr;
  }
  // Builds the archive of one file "f", lets `change` damage its bytes, and
  // opens the file.
  void Make(const vwriter::ArchiveFile& file,
            const std::function<void(std::vector<uint8_t>&)>& change = nullptr) {
    vwriter::WriterOptions options;
    options.sectorShift = 0;
    host_ = Build({file}, options);
    if (change) change(host_);
    archive_ = Open(Put("a.vlm", host_));
    ASSERT_TRUE(VFileOpenFile(archive_, "f", 0, &file_)) << GetLastError();
  }
  vformat::BlockEntry Block() const { return GetTables(host_, 0).blocks[0]; }

  std::vector<uint8_t> host_;
  HANDLE archive_ = nullptr;
  HANDLE file_ = nullptr;
};

vwriter::ArchiveFile Named(std::vector<uint8_t> data, const vwriter::SectorPacker* packer) {
  return vread::Data("f", std::move(data), packer, true);
}

TEST_F(FileReadChecked, SoundFilesReadWholeFromAnyPlace) {
  const vwriter::SectorPacker huffman = DamagingPacker(Damage::kNone);
  for (const vwriter::SectorPacker* packer :
       {static_cast<const vwriter::SectorPacker*>(nullptr), &huffman}) {
    const std::vector<uint8_t> data = FourSectors();
    Make(Named(data, packer));
    const uint32_t size = static_cast<uint32_t>(data.size());
    const struct {
      uint32_t position, length;
    } reads[] = {{0, size},           {0, 3 * kSector}, {100, 700}, {kSector, 2 * kSector},
                 {1500, size - 1500}, {size - 1, 1}};
    for (const auto& r : reads) {
      const Checked c = ReadChecked(file_, r.position, r.length);
      EXPECT_TRUE(c.ok) << r.position << "+" << r.length << " " << c.error;
      EXPECT_EQ(c.fault.kind, kSectorSound);
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), data.begin() + r.position) &&
                  c.count == r.length)
          << r.position << "+" << r.length;
    }
    // Past the end: what is there, then 38; the read position is not moved.
    const Checked past = ReadChecked(file_, size - 10, 50);
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.error, static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_EQ(past.count, 10u);
    EXPECT_EQ(FileFromHandle(file_)->position, 0u);
    Close();
  }
}

TEST_F(FileReadChecked, EachDamageIsFoundAtItsSector) {
  const vwriter::SectorPacker noMethod = DamagingPacker(Damage::kNoMethod);
  const vwriter::SectorPacker half = DamagingPacker(Damage::kHalf);
  const vwriter::SectorPacker huffman = DamagingPacker(Damage::kNone);
  const vwriter::SectorPacker zstdCut = DamagingPacker(Damage::kZstdCut);
  const vwriter::SectorPacker zstdChanged = DamagingPacker(Damage::kZstdChanged);
  const vwriter::SectorPacker zstdTooLong = DamagingPacker(Damage::kZstdTooLong);
  const std::vector<uint8_t> data = FourSectors();
  const struct Case {
    const char* label;
    const vwriter::SectorPacker* packer;
    // Changes the host file; the block entry and the plain sector offset table.
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t kind, sector, produced;
  } cases[] = {
      {"cannot be unpacked", &noMethod, nullptr, kSectorNotUnpacked, 2, 0},
      {"unpacks short", &half, nullptr, kSectorUnpackedShort, 2, kSector / 2},
      // A damaged zstd frame gives nothing at all.
      {"zstd frame cut short", &zstdCut, nullptr, kSectorUnpackedShort, 2, 0},
      {"zstd frame with a byte changed", &zstdChanged, nullptr, kSectorUnpackedShort, 2, 0},
      {"zstd frame longer than the sector", &zstdTooLong, nullptr, kSectorUnpackedShort, 2, 0},
      {"unknown method", &huffman,
       [](std::vector<uint8_t>& host) {
         Tables tables = GetTables(host, 0);
         tables.blocks[0].flags = (tables.blocks[0].flags & ~vformat::BLOCK_METHOD_MASK) | 0x0400u;
         PutTables(host, 0, tables);
       },
       kSectorUnknownMethod, 0, 0},
      {"stored beyond the archive", nullptr,
       [](std::vector<uint8_t>& host) {
         Tables tables = GetTables(host, 0);
         // The archive ends 1.5 sectors into the file's data.
         tables.blocks[0].fileSize =
             static_cast<uint32_t>(host.size() - tables.blocks[0].offset) + 3000;
         PutTables(host, 0, tables);
       },
       kSectorBeyondArchive, 0, 0},
  };
  for (const Case& c : cases) {
    Make(Named(data, c.packer), c.change);
    const Checked whole = ReadChecked(file_, 0, VFileGetFileSize(file_, nullptr));
    EXPECT_FALSE(whole.ok) << c.label;
    EXPECT_EQ(whole.error, static_cast<DWORD>(VELLUM_ERROR_FILE_CORRUPT)) << c.label;
    uint32_t sector = c.sector;
    if (c.kind == kSectorBeyondArchive) {
      sector = static_cast<uint32_t>(host_.size() - Block().offset) / kSector;
    }
    EXPECT_EQ(whole.fault.kind, c.kind) << c.label;
    EXPECT_EQ(whole.fault.sector, sector) << c.label;
    EXPECT_EQ(whole.fault.offset, sector * kSector) << c.label;
    EXPECT_EQ(whole.fault.produced, c.produced) << c.label;
    EXPECT_EQ(whole.fault.expected, kSector) << c.label;
    // The sound sectors before it are delivered.
    EXPECT_EQ(whole.count, sector * kSector) << c.label;
    if (c.kind != kSectorBeyondArchive) {
      EXPECT_TRUE(std::equal(whole.bytes.begin(), whole.bytes.end(), data.begin())) << c.label;
    }
    // A read inside the damaged sector finds it too.
    const Checked inside = ReadChecked(file_, sector * kSector + 10, 20);
    EXPECT_EQ(inside.fault.kind, c.kind) << c.label;
    EXPECT_EQ(inside.count, 0u) << c.label;
    Close();
  }
}

TEST_F(FileReadChecked, ADamagedOffsetTableIsFoundAndReadAgainNextTime) {
  const vwriter::SectorPacker huffman = DamagingPacker(Damage::kNone);
  Make(Named(FourSectors(), &huffman), [](std::vector<uint8_t>& host) {
    Tables tables = GetTables(host, 0);
    tables.blocks[0].flags &= ~vformat::BLOCK_ENCRYPTED;  // a plain table to damage
    PutTables(host, 0, tables);
    vformat::StoreSectorOffset(&host[tables.blocks[0].offset], 1, 0xFFFFFFF0u);  // decreasing
  });
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Checked c = ReadChecked(file_, 700, 100);
    EXPECT_EQ(c.fault.kind, kSectorTableDamaged);
    EXPECT_EQ(c.fault.sector, 1u);
    EXPECT_EQ(c.count, 0u);
    EXPECT_FALSE(FileFromHandle(file_)->sectorTableLoaded);
  }
}

TEST_F(FileReadChecked, AZeroFilledSectorInTheCacheIsNotTakenAsSound) {
  const vwriter::SectorPacker half = DamagingPacker(Damage::kHalf);
  const std::vector<uint8_t> data = FourSectors();
  Make(Named(data, &half));
  // The unchecked read keeps its specified behaviour: the short sector's
  // rest is zeros, and the sector stays in the cache.
  OVERLAPPED at{};
  at.Offset = 2 * kSector + 300;
  uint8_t bytes[10];
  uint32_t count = 0;
  ASSERT_TRUE(VFileReadFile(file_, bytes, sizeof bytes, &count, &at));
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof bytes, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ArchiveFromHandle(archive_)->cacheOwner, FileFromHandle(file_));

  const Checked c = ReadChecked(file_, 2 * kSector + 300, 10);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.fault.kind, kSectorUnpackedShort);
  EXPECT_EQ(c.fault.sector, 2u);
  // A sound sector read next is right, whatever the buffer held.
  const Checked next = ReadChecked(file_, 3 * kSector + 5, 50);
  EXPECT_TRUE(next.ok);
  EXPECT_TRUE(std::equal(next.bytes.begin(), next.bytes.end(), data.begin() + 3 * kSector + 5));
}

TEST_F(FileReadChecked, ArgumentsAndDiskFilesAreRefused) {
  Make(Named(FourSectors(), nullptr));
  uint8_t byte = 0;
  uint32_t count = 7;
  SectorFault fault{};
  EXPECT_FALSE(ReadFileChecked(file_, 0, nullptr, 1, &count, &fault));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(ReadFileChecked(file_, 0, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadFileChecked(archive_, 0, &byte, 1, &count, &fault));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  Save(folder_.File("disk.txt"), Bytes("0123"));
  HANDLE disk = nullptr;
  ASSERT_TRUE(VFileOpenFile(nullptr, WindowsPath(folder_.File("disk.txt")).c_str(), OPEN_DISK_FIRST,
                            &disk));
  EXPECT_FALSE(ReadFileChecked(disk, 0, &byte, 1, &count, &fault));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  VFileCloseFile(disk);
}

}  // namespace
