// The reader's bounds at their exact edge and one past it, through the
// normal open and read: a hash entry's block index against the block count,
// and the end of a packed file's sector offset table against the archive's
// end when the host file goes on behind the archive.
#include <algorithm>

#include "read_fixture.h"

namespace {

using namespace vfixture;

class Bounds : public ArchiveTest {
 protected:
  void TearDown() override {
    if (archive_ != nullptr) VFileCloseArchive(archive_);
    ArchiveTest::TearDown();
  }
  void Reopen() {
    if (archive_ != nullptr) VFileCloseArchive(archive_);
    archive_ = Open(Put("a.vlm", host_));
  }
  // Opens `name`; on success reads the whole file into *bytes and closes it.
  // Returns the open's and the read's result, the last error of a failure.
  BOOL OpenAndRead(const char* name, uint32_t size, std::vector<uint8_t>* bytes, DWORD* error) {
    HANDLE file = nullptr;
    SetLastError(0);
    if (!VFileOpenFile(archive_, name, 0, &file)) {
      *error = GetLastError();
      return FALSE;
    }
    vread::ReadResult read = vread::Read(file, size);
    VFileCloseFile(file);
    *bytes = read.bytes;
    *error = read.error;
    return read.ok;
  }

  std::vector<uint8_t> host_;
  HANDLE archive_ = nullptr;
};

// Block indexes run from 0 to the count less one: the last is a file, the
// count itself names none (the entry is refused with 1006 before the table
// is read past its end).
TEST_F(Bounds, TheLastBlockIndexOpensAndTheCountIsRefused) {
  vwriter::WriterOptions options;
  options.nameList = false;
  host_ = Build({File("first.txt", "the first file"), File("last.txt", "the last file")}, options);
  const Tables written = GetTables(host_, 0);
  const uint32_t count = static_cast<uint32_t>(written.blocks.size());
  ASSERT_EQ(2u, count);
  const struct {
    uint32_t index;
    bool opens;
  } cases[] = {{count - 1, true}, {count, false}, {count + 1, false}};
  for (const auto& c : cases) {
    Tables tables = written;
    for (auto& entry : tables.hashes) {
      if (entry.blockIndex == 0) entry.blockIndex = c.index;  // first.txt's entry
    }
    PutTables(host_, 0, tables);
    Reopen();
    std::vector<uint8_t> bytes;
    DWORD error = 0;
    const BOOL ok = OpenAndRead("first.txt", 13, &bytes, &error);  // the last file's size
    EXPECT_EQ(c.opens, ok != FALSE) << "index " << c.index << ", error " << error;
    if (c.opens) {
      EXPECT_EQ(Bytes("the last file"), bytes) << "index " << c.index;
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_INVALID), error) << "index " << c.index;
    }
  }
}

// A packed file of two 512-byte sectors, the second of 100 bytes, in an
// archive with the 24-byte trailer behind it (and once behind a prefix as
// well). Its table's last word is moved to end the second sector exactly at
// the archive's end, then 1 and 512 bytes beyond it: the bytes there exist
// in the host file, but they are not the archive's. Stretched to the end,
// the second sector holds the tables as well and is stored above its size,
// so it is read as stored: its first 100 bytes.
TEST_F(Bounds, ASectorTableMayEndExactlyAtTheArchivesEndButNotBeyond) {
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  const std::vector<uint8_t> data = vread::TextData(612, 11);
  for (size_t prefix : {size_t{0}, size_t{1000}}) {
    vwriter::WriterOptions options;
    options.sectorShift = 0;
    options.trailingBytes = 24;
    options.prefix.assign(prefix, 'P');
    const std::vector<uint8_t> written = Build({vread::Data("p", data, &huffman)}, options);
    const size_t start = (prefix + 511) / 512 * 512;
    const uint32_t archiveSize = vformat::DecodeHeader(&written[start]).archiveSize;
    ASSERT_EQ(start + archiveSize + 24, written.size());
    const vformat::BlockEntry block = GetTables(written, start).blocks[0];
    ASSERT_NE(0u, block.flags & vformat::BLOCK_METHOD_MASK) << "the file is packed";
    const size_t table = start + block.offset;
    const uint32_t secondStart = vformat::LoadSectorOffset(&written[table], 1);
    const uint32_t exactEnd = archiveSize - block.offset;
    ASSERT_GE(exactEnd - secondStart, 100u) << "the stretched sector is stored above its size";

    std::vector<uint8_t> expected = data;  // the first sector, then the stored bytes
    std::copy(written.begin() + table + secondStart, written.begin() + table + secondStart + 100,
              expected.begin() + 512);
    const struct {
      uint32_t beyond;
      bool reads;
    } cases[] = {{0, true}, {1, false}, {512, false}};
    for (const auto& c : cases) {
      host_ = written;
      vformat::StoreSectorOffset(&host_[table], 2, exactEnd + c.beyond);
      Reopen();
      std::vector<uint8_t> bytes;
      DWORD error = 0;
      const BOOL ok = OpenAndRead("p", 612, &bytes, &error);
      EXPECT_EQ(c.reads, ok != FALSE) << "prefix " << prefix << ", " << c.beyond << " beyond";
      if (c.reads) {
        EXPECT_TRUE(bytes == expected) << "prefix " << prefix;
      } else {
        EXPECT_EQ(static_cast<DWORD>(ERROR_HANDLE_EOF), error) << "prefix " << prefix << ", " << c.beyond;
        EXPECT_TRUE(bytes.empty()) << "prefix " << prefix << ", " << c.beyond;
      }
    }
  }
}

}  // namespace
