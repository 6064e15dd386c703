// The writer's layout, checked by decoding what it wrote: header fields,
// placement, tables enciphered with their keys, sectors enciphered with the
// file keys, packed sectors and the options' errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "file/crypt.h"
#include "file/format.h"
#include "sector_packers.h"
#include "writer_fixture.h"

namespace {

using vwriter::ArchiveFile;
using vwriter::WriterOptions;

// The text's characters without a closing zero, so the sizes that the tests compare count only the
// visible bytes.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

ArchiveFile File(const std::string& name, std::vector<uint8_t> data) {
  ArchiveFile file;
  file.name = name;
  file.data = std::move(data);
  return file;
}

// A failed write is recorded with the writer's own message and the test goes on: the ASSERT macros
// need a function returning void, so this one, which returns the bytes, uses EXPECT.
std::vector<uint8_t> Write(const std::vector<ArchiveFile>& files, const WriterOptions& options) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(vwriter::WriteArchive(files, options, out, error)) << error;
  return out;
}

struct Decoded {
  vformat::ArchiveHeader header;
  std::vector<vformat::HashEntry> hashes;
  std::vector<vformat::BlockEntry> blocks;
};

// Reads an archive back through the format's own decoders. `start` is where the archive begins in
// the host bytes; the header's table offsets count from there and not from the host's first byte,
// so it is added to both. Each table's bytes are copied out first, and `host` stays as it was
// written. The magic is not checked here.
Decoded Decode(const std::vector<uint8_t>& host, size_t start) {
  Decoded d;
  d.header = vformat::DecodeHeader(host.data() + start);
  const uint8_t* hashes = host.data() + start + d.header.hashTableOffset;
  std::vector<uint8_t> table(hashes, hashes + vformat::TableBytes(d.header.hashTableCount));
  d.hashes.resize(d.header.hashTableCount);
  vformat::DecodeHashTable(table.data(), d.header.hashTableCount, d.hashes.data());
  const uint8_t* blocks = host.data() + start + d.header.blockTableOffset;
  table.assign(blocks, blocks + vformat::TableBytes(d.header.blockTableCount));
  d.blocks.resize(d.header.blockTableCount);
  vformat::DecodeBlockTable(table.data(), d.header.blockTableCount, d.blocks.data());
  return d;
}

TEST(ArchiveWriter, HeaderAndTablesDescribeTheFiles) {
  WriterOptions options;
  // With the name list on, the writer adds a block of its own, and the block count below would be
  // 3 instead of 2.
  options.nameList = false;
  const std::vector<ArchiveFile> files = {File("data\\a.txt", Bytes("alpha")),
                                          File("b.bin", std::vector<uint8_t>(5000, 7))};
  const std::vector<uint8_t> host = Write(files, options);
  const Decoded d = Decode(host, 0);
  EXPECT_EQ(d.header.magic, vformat::kArchiveMagic);
  EXPECT_EQ(d.header.headerSize, vformat::kHeaderSize);
  EXPECT_EQ(d.header.archiveSize, host.size());
  // The options leave the shift alone, so this pins the default: sectors of 512 << 3 = 4096 bytes.
  EXPECT_EQ(d.header.sectorShift, 3u);
  EXPECT_EQ(d.header.hashTableCount, 4u);
  EXPECT_EQ(d.header.blockTableCount, 2u);
  EXPECT_EQ(d.header.blockTableOffset, d.header.hashTableOffset + vformat::TableBytes(4));
  EXPECT_EQ(d.header.blockTableOffset + vformat::TableBytes(2),
            d.header.archiveSize);  // tables end the archive
  // Blocks keep the order of the input, so file i is block i. Its hash slot is found by probing
  // from the name's home slot, wrapping from slot 3 to slot 0; the mask 3 goes with the table of 4
  // checked above.
  for (uint32_t i = 0; i < files.size(); ++i) {
    const char* name = files[i].name.c_str();
    uint32_t slot = HashName(name, 0) & 3;
    while (d.hashes[slot].blockIndex != i) slot = (slot + 1) & 3;
    EXPECT_EQ(d.hashes[slot].nameHashA, HashName(name, 1));
    EXPECT_EQ(d.hashes[slot].nameHashB, HashName(name, 2));
    EXPECT_EQ(d.hashes[slot].variant, 0u);
    const vformat::BlockEntry& block = d.blocks[i];
    EXPECT_EQ(block.flags, vformat::BLOCK_EXISTS);
    EXPECT_EQ(block.fileSize, files[i].data.size());
    // A file that is neither packed nor enciphered has no sector offset table, so even the 5000
    // bytes of b.bin, more than one sector, take exactly their own size.
    EXPECT_EQ(block.storedSize, files[i].data.size());
    EXPECT_EQ(std::vector<uint8_t>(host.begin() + block.offset,
                                   host.begin() + block.offset + block.fileSize),
              files[i].data);
  }
}

// The options bring in the parts a writer fills by itself: padding behind a 9-byte prefix, the
// trailer, a deleted slot and a key that depends on the file's place. A byte in them that varied
// from run to run would show up here.
TEST(ArchiveWriter, SameInputsGiveTheSameBytes) {
  WriterOptions options;
  options.prefix = Bytes("MZ prefix");
  options.trailingBytes = 24;
  options.deletedNames = {"gone.txt"};
  std::vector<ArchiveFile> files = {File("x.txt", Bytes("x")), File("y.txt", Bytes("yy"))};
  files[1].options.encrypt = true;
  files[1].options.fixKey = true;
  EXPECT_EQ(Write(files, options), Write(files, options));
}

// The archive starts at the prefix's size rounded up to 512: 1 gives 512, 512 stays, 89600 is 175
// * 512 and stays, and 89601 goes on to 176 * 512 = 90112. The header's archiveSize leaves out
// both the prefix and the trailer, which is why the three are added up to reach the host's size.
TEST(ArchiveWriter, PrefixPaddedTo512AndTrailer) {
  const struct {
    size_t prefix;
    uint32_t trailer;
    size_t start;
  } cases[] = {{0, 0, 0}, {1, 0, 512}, {512, 24, 512}, {89600, 24, 89600}, {89601, 0, 90112}};
  for (const auto& c : cases) {
    WriterOptions options;
    options.prefix.assign(c.prefix, 0xCC);
    options.trailingBytes = c.trailer;
    const std::vector<uint8_t> host = Write({File("a", Bytes("a"))}, options);
    const vformat::ArchiveHeader header = vformat::DecodeHeader(host.data() + c.start);
    EXPECT_EQ(header.magic, vformat::kArchiveMagic) << c.prefix;
    EXPECT_EQ(c.start + header.archiveSize + c.trailer, host.size()) << c.prefix;
  }
}

TEST(ArchiveWriter, EnciphersSectorsWithTheFileKey) {
  WriterOptions options;
  options.sectorShift = 0;  // 512-byte sectors
  options.nameList = false;
  // 1030 = 512 + 512 + 6, so the file has a last sector that is not a multiple of 4 bytes long.
  std::vector<uint8_t> data(1030);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  for (bool fixKey : {false, true}) {
    ArchiveFile file = File("dir\\key.dat", data);
    file.options.encrypt = true;
    file.options.fixKey = fixKey;
    const std::vector<uint8_t> host = Write({file}, options);
    const vformat::BlockEntry block = Decode(host, 0).blocks[0];
    EXPECT_EQ(block.flags, vformat::BLOCK_EXISTS | vformat::BLOCK_ENCRYPTED |
                               (fixKey ? vformat::BLOCK_FIX_KEY : 0u));
    // The key is made from the name without its folder, hence "key.dat" for dir\key.dat. The flags
    // passed in carry BLOCK_FIX_KEY or not, so one call serves both rounds of the loop.
    const uint32_t key = FileKey("key.dat", block.flags, block.offset, block.fileSize);
    std::vector<uint8_t> stored(host.begin() + block.offset, host.begin() + block.offset + 1030);
    // Without this, a cipher that did nothing in either direction would pass the comparison after
    // deciphering.
    EXPECT_NE(stored, data);
    // Sectors 0 and 1 are whole; sector 2 holds 6 bytes: 4 enciphered, 2 plain.
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t length = i < 2 ? 512 : 6;
      DecipherBlock(stored.data() + i * 512, length, vformat::SectorKey(key, i));
    }
    EXPECT_EQ(stored, data);
    // Looks at the host bytes and not at the deciphered copy: offset 1028 is the first of the 2
    // bytes left over after the last whole 4-byte word.
    EXPECT_EQ(host[block.offset + 1028], data[1028]);
  }
}

TEST(ArchiveWriter, PackedSectorsAndTheirOffsetTable) {
  // Sector 0, a run of one byte, is packed; sector 1 stays stored.
  const vwriter::SectorPacker halve = vwritertest::Halver();
  std::vector<uint8_t> data(512, 'a');
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(i));
  for (bool encrypt : {false, true}) {
    WriterOptions options;
    options.sectorShift = 0;
    options.nameList = false;
    ArchiveFile file = File("p.bin", data);
    file.options.packer = &halve;
    file.options.encrypt = encrypt;
    const std::vector<uint8_t> host = Write({file, File("empty", {})}, options);
    const Decoded d = Decode(host, 0);
    const vformat::BlockEntry block = d.blocks[0];
    // Only the method bits are compared, because the encryption flag differs between the two
    // rounds.
    EXPECT_EQ(block.flags & vformat::BLOCK_METHOD_MASK, vformat::BLOCK_COMPRESS);
    // Two sectors: a table of three words, sector 0 halved, sector 1 stored.
    const uint32_t tableBytes = static_cast<uint32_t>(vformat::SectorTableBytes(2));
    std::vector<uint8_t> table(host.begin() + block.offset, host.begin() + block.offset + tableBytes);
    const uint32_t key = FileKey("p.bin", block.flags, block.offset, block.fileSize);
    if (encrypt) DecipherBlock(table.data(), tableBytes, vformat::SectorTableKey(key));
    // Offsets count from the start of the block's data, table included, and the last word marks
    // the end. With three 4-byte words they are 12, 12 + 256 = 268 and 268 + 100 = 368, and the
    // last is also the stored size.
    EXPECT_EQ(vformat::LoadSectorOffset(table.data(), 0), tableBytes);
    EXPECT_EQ(vformat::LoadSectorOffset(table.data(), 1), tableBytes + 256);
    EXPECT_EQ(vformat::LoadSectorOffset(table.data(), 2), tableBytes + 256 + 100);
    EXPECT_EQ(block.storedSize, tableBytes + 256 + 100);
    const size_t second = block.offset + tableBytes + 256;
    std::vector<uint8_t> stored(host.begin() + second, host.begin() + second + 100);
    // The key goes by the sector's index, 1, whatever the packed size of the sector before it. A
    // sector left stored in a packed file is still enciphered.
    if (encrypt) DecipherBlock(stored.data(), 100, vformat::SectorKey(key, 1));
    EXPECT_EQ(stored, std::vector<uint8_t>(data.begin() + 512, data.end()));
  }
}

// A packed file keeps its offset table even without any sector: the one word is the end offset,
// which equals the table's own size. So the stored size is larger than the file size of 0.
TEST(ArchiveWriter, EmptyPackedFileHasAOneWordTable) {
  vwriter::SectorPacker never;
  never.method = vformat::BLOCK_IMPLODE;
  never.pack = [](const uint8_t*, size_t, std::vector<uint8_t>&) { return false; };
  ArchiveFile file = File("e", {});
  file.options.packer = &never;
  WriterOptions options;
  options.nameList = false;
  const std::vector<uint8_t> host = Write({file}, options);
  const vformat::BlockEntry block = Decode(host, 0).blocks[0];
  EXPECT_EQ(block.fileSize, 0u);
  EXPECT_EQ(block.storedSize, vformat::SectorTableBytes(0));
  EXPECT_EQ(vformat::LoadSectorOffset(&host[block.offset], 0), vformat::SectorTableBytes(0));
}

// With 0 given, the writer picks the count, and the cases fit a power of two, at least 4, that is
// filled to three quarters at most: 3 files fit in 4 slots, 4 need 8, and 13 pass the 12 allowed
// in 16 and get 32. A given count is only rounded up to a power of two, 5 to 8, and may be filled
// completely, as 2 files in 2 slots show.
TEST(ArchiveWriter, HashTableSizes) {
  const struct {
    uint32_t given;
    size_t files;
    uint32_t count;
  } cases[] = {{0, 1, 4}, {0, 3, 4}, {0, 4, 8}, {0, 13, 32}, {5, 2, 8}, {16, 3, 16}, {2, 2, 2}};
  for (const auto& c : cases) {
    WriterOptions options;
    options.nameList = false;
    options.hashTableCount = c.given;
    std::vector<ArchiveFile> files;
    for (size_t i = 0; i < c.files; ++i) files.push_back(File("f" + std::to_string(i), {}));
    EXPECT_EQ(Decode(Write(files, options), 0).header.hashTableCount, c.count)
        << c.given << " " << c.files;
  }
}

// All three entries share one name and so one home slot, since the variant plays no part in the
// slot's choice. Deleted names are placed before the files: the marker takes the home slot, and
// blocks 0 and 1 move on to the next two, wrapping at 8.
TEST(ArchiveWriter, DeletedSlotsAndVariantsAreEntries) {
  WriterOptions options;
  options.nameList = false;
  options.hashTableCount = 8;
  options.deletedNames = {"a.txt"};
  ArchiveFile variant = File("a.txt", Bytes("v1"));
  variant.options.variant = 1;
  const Decoded d = Decode(Write({File("a.txt", Bytes("v0")), variant}, options), 0);
  const uint32_t home = HashName("a.txt", 0) & 7;
  EXPECT_EQ(d.hashes[home].blockIndex, vformat::HASH_DELETED);
  EXPECT_EQ(d.hashes[(home + 1) & 7].blockIndex, 0u);
  EXPECT_EQ(d.hashes[(home + 2) & 7].blockIndex, 1u);
  EXPECT_EQ(d.hashes[(home + 2) & 7].variant, 1u);
}

TEST(ArchiveWriter, NameListIsAPlainFileOfTheNames) {
  WriterOptions options;
  const std::vector<uint8_t> host =
      Write({File("data\\a.txt", Bytes("a")), File("b", Bytes("b"))}, options);
  const Decoded d = Decode(host, 0);
  // The list is on by default and comes as the last block, behind the two files. It does not name
  // itself.
  ASSERT_EQ(d.blocks.size(), 3u);
  const vformat::BlockEntry list = d.blocks[2];
  EXPECT_EQ(list.flags, vformat::BLOCK_EXISTS);
  EXPECT_EQ(std::string(host.begin() + list.offset, host.begin() + list.offset + list.fileSize),
            "data\\a.txt\r\nb\r\n");
}

// Each row spoils one setting and keeps the others acceptable, so a refusal can be put down to
// that setting. A table of 1 << 28 entries of 16 bytes is exactly 4 GiB, and the two spellings of
// data\a count as one name because case and hash go together.
TEST(ArchiveWriter, RefusesWhatCannotBeWritten) {
  const struct {
    const char* label;
    uint32_t shift;
    uint32_t hashCount;
    uint32_t trailer;
    std::vector<std::string> names;
      uint32_t alignment = 0;
  } cases[] = {
      {"shift 22", 22, 0, 0, {"a"}},
      {"trailer 23", 3, 0, 23, {"a"}},
      {"table too small", 3, 2, 0, {"a", "b", "c"}},
      {"table beyond 4 GiB", 3, 1u << 28, 0, {"a"}},
      {"same name twice", 3, 0, 0, {"Data\\A", "data\\a"}},
      {"empty name", 3, 0, 0, {""}},
      {"alignment not a power of two", 3, 0, 0, {"a"}, 1000},
      {"alignment below 512", 3, 0, 0, {"a"}, 256},
  };
  for (const auto& c : cases) {
    WriterOptions options;
    options.nameList = false;
    options.sectorShift = c.shift;
    options.hashTableCount = c.hashCount;
    options.trailingBytes = c.trailer;
    options.largeFileAlignment = c.alignment;
    std::vector<ArchiveFile> files;
    for (const std::string& name : c.names) files.push_back(File(name, {}));
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(vwriter::WriteArchive(files, options, out, error)) << c.label;
    // `error` is new for each row, so a message in it comes from this call.
    EXPECT_FALSE(error.empty()) << c.label;
  }
}

// With an alignment, the data of each stored file of 64 KB and more starts
// at a multiple of it in the host file (behind the prefix too); smaller
// files and packed ones follow the file before them at once. Without one,
// every file follows the one before.
TEST(ArchiveWriter, LargeStoredFilesStartAtAlignedOffsets) {
  static const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  std::vector<ArchiveFile> files = {
      File("small", std::vector<uint8_t>(100, 1)),   File("edge", std::vector<uint8_t>(65535, 2)),
      File("large", std::vector<uint8_t>(65536, 3)), File("packed", std::vector<uint8_t>(70000, 4)),
      File("after", std::vector<uint8_t>(10, 5)),    File("ciphered", std::vector<uint8_t>(90000, 6)),
  };
  files[3].options.packer = &implode;
  files[5].options.encrypt = true;
  for (uint32_t alignment : {0u, 4096u}) {
    SCOPED_TRACE(alignment);
    WriterOptions options;
    options.nameList = false;
    options.prefix.assign(700, 0xCC);  // the archive starts at 1024
    options.largeFileAlignment = alignment;
    const std::vector<uint8_t> host = Write(files, options);
    const Decoded d = Decode(host, 1024);
    ASSERT_EQ(d.blocks.size(), files.size());
    // Size alone does not decide: "packed" has 70000 bytes but is not aligned, while "ciphered"
    // is, as enciphering leaves it stored. "edge" is one byte short of the limit and "large" is
    // exactly on it.
    const bool aligned[] = {false, false, true, false, false, true};
    for (size_t i = 0; i < files.size(); ++i) {
      const vformat::BlockEntry& block = d.blocks[i];
      const uint32_t follows = i == 0 ? vformat::kHeaderSize
                                      : d.blocks[i - 1].offset + d.blocks[i - 1].storedSize;
      if (alignment != 0 && aligned[i]) {
        // The multiple is counted in the host file, so the archive's start is added. "edge" ends
        // at 32 + 100 + 65535 = 65667, host offset 66691; the next multiple of 4096 is 69632,
        // which puts "large" at block offset 68608.
        EXPECT_EQ((1024 + block.offset) % alignment, 0u) << files[i].name;
        // The gap stays below one alignment, so the nearest multiple was taken. The subtraction is
        // unsigned: a block overlapping the one before it would wrap to a huge value and fail too.
        EXPECT_LT(block.offset - follows, alignment) << files[i].name;
      } else {
        EXPECT_EQ(block.offset, follows) << files[i].name;
      }
    }
    const vformat::BlockEntry& large = d.blocks[2];
    EXPECT_EQ(std::vector<uint8_t>(host.begin() + 1024 + large.offset,
                                   host.begin() + 1024 + large.offset + large.fileSize),
              files[2].data);
  }
}

}  // namespace
