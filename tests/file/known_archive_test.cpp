// The committed known-answer archives, read with the library: each one's
// header, listing (name, size, flags, place, slot) and the SHA-256 of each
// file's content as read, all typed in. The archives were written once
// (tests/file/known/README.md) and hold the format as it is on every disk;
// a reader that no longer reads them has changed the format.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "file/file.h"
#include "file/format.h"
#include "known_fixtures.h"
#include "sha256.h"

namespace {

struct KnownFile {
  const char* name;
  uint32_t fileSize;
  uint32_t flags;
  uint32_t offset;  // from the archive's start
  uint32_t slot;    // in the hash table
  const char* sha256;
};

struct KnownHeader {
  uint32_t headerSize;
  uint32_t archiveSize;
  uint16_t sectorShift;
  uint32_t hashTableOffset;
  uint32_t blockTableOffset;
  uint32_t hashTableCount;
  uint32_t blockTableCount;
};

struct KnownArchive {
  const char* file;
  uint32_t hostSize;
  const char* sha256;     // of the whole host file
  uint32_t archiveStart;  // in the host file
  KnownHeader header;
  std::vector<KnownFile> files;  // every block of the archive
};

// Contents shared by the archives.
constexpr const char* kLevelBin = "e34f6a14c4c5528486e7c868f376d11be4b45042fb2df16dd2f94e2498830e9d";
constexpr const char* kLevelTxt = "d234f4a742081f88e5e0f13caa834a87e0b9aae06624966f378d92557300e78e";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kReadme = "727c37cdad4ff1a9cdcb40da5dd10edee6cb49584edcdb2a7d0d1a03f88a8f69";
constexpr const char* kBasicContents = "e62c69ec7eea4a530e7e28b0d41e928470c1e3578a14b26d66d5cbfa1b279af7";
// The sounds as the sound coders' reconstruction: what any reader decodes.
constexpr const char* kMono = "930b835355406250fe049fc6a86af51cd04fab6b8aa9b35a81ba9d21ab1d2499";
constexpr const char* kStereo = "117205854ba0bab667475588b41f0ef30bffbba285f765a598ae1075670fbb11";
constexpr const char* kMethodsContents = "09dc6cbafe8e058a129ae5cf03a3f6407f4acc33e5b0a63d0c2e073bb885e577";
// The zstd archives' sounds are methods.vlm's sounds as read, coded again:
// the sound coders' reconstruction of those.
constexpr const char* kMonoAgain = "70b49ddf6e534b2d5e3d38441340dab03d545f60a85708ed8ebbb8b327498d02";
constexpr const char* kStereoAgain = "57334042d2f8194567d5066e79b716f5ed0a2a4dc552987933bc73fdc578b289";
constexpr const char* kZstdContents = "57c4bf1ca38f8117d9bba1b8d090079a07c50dbab1375f5a7ee919dfbf0cc3ba";

constexpr uint32_t kExists = 0x80000000u;
constexpr uint32_t kEnciphered = 0x00010000u;
constexpr uint32_t kFixedKey = 0x00020000u;
constexpr uint32_t kImplodeMethod = 0x00000100u;
constexpr uint32_t kMultiMethod = 0x00000200u;

// The four files of the basic tree, their flags and the name list's.
std::vector<KnownFile> BasicFiles(uint32_t flags) {
  return {
      {"data\\level.bin", 2600, flags, 32, 5, kLevelBin},
      {"data\\level.txt", 2600, flags, 2632, 6, kLevelTxt},
      {"empty.txt", 0, flags, 5232, 7, kEmpty},
      {"readme.txt", 60, flags, 5232, 0, kReadme},
      {"(contents)", 55, kExists, 5292, 1, kBasicContents},
  };
}

// The method sets, each packing one file; `cipher` is added to each.
std::vector<KnownFile> MethodFiles(uint32_t cipher) {
  const uint32_t multi = kExists | cipher | kMultiMethod;
  const uint32_t implode = kExists | cipher | kImplodeMethod;
  return {
      {"huffman+implode.txt", 2600, multi, 32, 24, kLevelTxt},
      {"huffman.bin", 2600, multi, 1499, 27, kLevelBin},
      {"implode.txt", 2600, multi, 3447, 17, kLevelTxt},
      {"imploded-binary.bin", 2600, implode, 3987, 21, kLevelBin},
      {"imploded-text.txt", 2600, implode, 6173, 12, kLevelTxt},
      {"sound\\mono+huffman+implode.wav", 2400, multi, 6710, 26, kMono},
      {"sound\\mono+huffman.wav", 2400, multi, 7563, 6, kMono},
      {"sound\\mono+implode.wav", 2400, multi, 8416, 10, kMono},
      {"sound\\mono.wav", 2400, multi, 9439, 29, kMono},
      {"sound\\stereo+huffman+implode.wav", 2400, multi, 10704, 18, kStereo},
      {"sound\\stereo+huffman.wav", 2400, multi, 11513, 23, kStereo},
      {"sound\\stereo+implode.wav", 2400, multi, 12322, 25, kStereo},
      {"sound\\stereo.wav", 2400, multi, 13412, 28, kStereo},
      {"(contents)", 287, kExists, 14646, 9, kMethodsContents},
  };
}

// The zstd method alone, at its default level and at level 1, and after
// each sound coder; `cipher` is added to each.
std::vector<KnownFile> ZstdFiles(uint32_t cipher) {
  const uint32_t multi = kExists | cipher | kMultiMethod;
  return {
      {"sound\\mono+zstd.wav", 2400, multi, 32, 5, kMonoAgain},
      {"sound\\stereo+zstd.wav", 2400, multi, 865, 4, kStereoAgain},
      {"zstd-level-1.bin", 2600, multi, 1698, 1, kLevelBin},
      {"zstd.bin", 2600, multi, 3438, 2, kLevelBin},
      {"zstd.txt", 2600, multi, 5183, 6, kLevelTxt},
      {"(contents)", 82, kExists, 5621, 3, kZstdContents},
  };
}

std::vector<KnownFile> Signed(std::vector<KnownFile> files, uint32_t entryOffset,
                              const char* entrySha256) {
  files.push_back({"(signature)", 72, kExists, entryOffset, 2, entrySha256});
  return files;
}

const std::vector<KnownArchive>& KnownArchives() {
  const KnownHeader basic{32, 5555, 1, 5347, 5475, 8, 5};
  const KnownHeader methods{32, 15669, 1, 14933, 15445, 32, 14};
  const KnownHeader zstd{32, 5927, 1, 5703, 5831, 8, 6};
  static const std::vector<KnownArchive> archives = {
      {"plain.vlm", 5555, "1996a2326469cf1b728041e7776083ce596ed89be7f01705f5e2b99176965ed6", 0,
       basic, BasicFiles(kExists)},
      {"encrypted.vlm", 5555, "2bbe34eda685b32875d7233dda4e1b1845189c44b349566f91dfc85bcfdcc9fc",
       0, basic, BasicFiles(kExists | kEnciphered)},
      {"fixkey.vlm", 5555, "15ff7f873efc91e3472228528bd4bdbc58c827c78e015f729fe02b2021c06b18", 0,
       basic, BasicFiles(kExists | kEnciphered | kFixedKey)},
      {"methods.vlm", 15669, "74f51eff5c6ab7bca01fe205f5c5a7ffac2b77bb6ef7c39cbb5b83d03b0f37e9",
       0, methods, MethodFiles(0)},
      {"methods-fixkey.vlm", 15669,
       "aa9278bba6063124d105aba2070179e13d30bebad1549ca9a65f0be63d61b7f9", 0, methods,
       MethodFiles(kEnciphered | kFixedKey)},
      {"zstd.vlm", 5927, "e80aedfee314f5c7d5870e468738341cf96990a450b8191ee75fac5fb7d5c9d7", 0,
       zstd, ZstdFiles(0)},
      {"zstd-fixkey.vlm", 5927, "a3a99809353049485e1021b428851ec7be58f471c23cd6ecd692b0ec4a017599",
       0, zstd, ZstdFiles(kEnciphered | kFixedKey)},
      // Behind 700 bytes of a host padded to 1024, with the 24-byte trailer.
      {"prefixed.exe", 6603, "1c580995066b9224211cc895ca33420e2e4d93647a83d03f83e5203681cd7688",
       1024, basic, BasicFiles(kExists | kEnciphered)},
      // Signed when written: the entry before the tables.
      {"signed.vlm", 5643, "2af0fed1b11e7d00d3ec5d665810b2ba39121e82e0ab8c82e349df7e8636c285", 0,
       {32, 5643, 1, 5419, 5547, 8, 6},
       Signed(BasicFiles(kExists), 5347,
              "22319bea9caf8f5a340422705d6a0245ac83ae72f9ecfd09b05990bb732f69ca")},
      // Signed afterwards, behind a host with a trailer: the entry added at
      // the archive's end.
      {"signed-appended.exe", 6899,
       "9782c06559ba4cde82c130e616830709efaeaaccde5e7b2a459704233315515e", 1024,
       {32, 5851, 1, 5555, 5683, 8, 6},
       Signed(BasicFiles(kExists | kEnciphered | kFixedKey), 5779,
              "905a22e6bd192dfa2ad78bfd968045fc0ff9d5c6c5a273c059a752fbef242b12")},
  };
  return archives;
}

// The fixtures' bytes are as committed: a fixture rebuilt with changed
// constants would make every other check here pass against the new format.
TEST(KnownArchives, FixturesAreTheCommittedBytes) {
  for (const KnownArchive& known : KnownArchives()) {
    const std::vector<uint8_t> bytes = vknown::KnownBytes(known.file);
    EXPECT_EQ(bytes.size(), known.hostSize) << vknown::KnownPath(known.file);
    EXPECT_EQ(vknown::Sha256Hex(bytes), known.sha256)
        << known.file << " is not the committed fixture: these bytes must never be regenerated";
  }
}

// Every header field read where the format has it: the literal offset gives
// the typed value, and DecodeHeader's constants must read the same place.
TEST(KnownArchives, HeaderFieldsAtTheirOffsets) {
  for (const KnownArchive& known : KnownArchives()) {
    const std::vector<uint8_t> bytes = vknown::KnownBytes(known.file);
    ASSERT_EQ(bytes.size(), known.hostSize) << vknown::KnownPath(known.file);
    const uint8_t* at = bytes.data() + known.archiveStart;
    const vformat::ArchiveHeader header = vformat::DecodeHeader(at);
    const KnownHeader& k = known.header;
    const struct {
      const char* field;
      const char* constant;
      uint32_t offset;
      uint32_t size;
      uint32_t expected;
      uint32_t decoded;
    } fields[] = {
        {"magic", "kHeaderMagic / kArchiveMagic", 0, 4, 0x1A4D4C56u, header.magic},
        {"headerSize", "kHeaderHeaderSize", 4, 4, k.headerSize, header.headerSize},
        {"archiveSize", "kHeaderArchiveSize", 8, 4, k.archiveSize, header.archiveSize},
        {"sectorShift", "kHeaderSectorShift", 14, 2, k.sectorShift, header.sectorShift},
        {"hashTableOffset", "kHeaderHashTableOffset", 16, 4, k.hashTableOffset,
         header.hashTableOffset},
        {"blockTableOffset", "kHeaderBlockTableOffset", 20, 4, k.blockTableOffset,
         header.blockTableOffset},
        {"hashTableCount", "kHeaderHashTableCount", 24, 4, k.hashTableCount,
         header.hashTableCount},
        {"blockTableCount", "kHeaderBlockTableCount", 28, 4, k.blockTableCount,
         header.blockTableCount},
    };
    for (const auto& f : fields) {
      const uint32_t stored =
          f.size == 2 ? vformat::Load16(at + f.offset) : vformat::Load32(at + f.offset);
      EXPECT_EQ(stored, f.expected) << known.file << ": the fixture's " << f.field << " at byte "
                                    << f.offset;
      EXPECT_EQ(f.decoded, f.expected)
          << known.file << ": header field " << f.field << " must be read at byte " << f.offset
          << ": format.h " << f.constant << " changed";
    }
    EXPECT_EQ(vformat::kArchiveMagic, 0x1A4D4C56u) << "format.h kArchiveMagic changed";
    EXPECT_TRUE(vformat::HeaderAcceptedAt(header, known.hostSize, known.archiveStart))
        << known.file << ": the header is not accepted where it was written (format.h "
        << "HeaderAcceptedAt, kHeaderSize or kTrailerSize changed)";
  }
}

// The tables of plain.vlm deciphered with their typed keys and decoded with
// format.h's field offsets: the entries the writer laid out.
TEST(KnownArchives, TablesOfThePlainArchive) {
  std::vector<uint8_t> bytes = vknown::KnownBytes("plain.vlm");
  ASSERT_EQ(bytes.size(), 5555u) << vknown::KnownPath("plain.vlm");
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const vformat::HashEntry hashes[8] = {
      {0xBE018EB8u, 0xD3672510u, 0, 3}, {0xC51602ACu, 0x24D26CF6u, 0, 4},
      {kNone, kNone, kNone, kNone},     {kNone, kNone, kNone, kNone},
      {kNone, kNone, kNone, kNone},     {0xE0AF3795u, 0xC115B7F4u, 0, 0},
      {0xF7951524u, 0x0C90E239u, 0, 1}, {0x86DA85CAu, 0x3F86AF7Cu, 0, 2},
  };
  const vformat::BlockEntry blocks[5] = {
      {32, 2600, 2600, kExists}, {2632, 2600, 2600, kExists}, {5232, 0, 0, kExists},
      {5232, 60, 60, kExists},   {5292, 55, 55, kExists},
  };
  const char* const suspects =
      ": the table cipher (see KnownAnswers), the table's key or format.h's entry field offsets "
      "(kHashNameA, kHashNameB, kHashVariant, kHashBlockIndex, kBlockOffset, kBlockStoredSize, "
      "kBlockFileSize, kBlockFlags) changed";
  const auto check = [&suspects](const char* table, uint32_t i, const char* field,
                                  uint32_t got, uint32_t expected) {
    EXPECT_EQ(vknown::Hex(got), vknown::Hex(expected))
        << table << " entry " << i << " " << field << suspects;
  };
  DecipherBlock(&bytes[5347], 8 * 16, 0xD9B031E1u);
  for (uint32_t i = 0; i < 8; ++i) {
    const vformat::HashEntry e = vformat::DecodeHashEntry(&bytes[5347 + 16 * i]);
    check("hash", i, "nameHashA", e.nameHashA, hashes[i].nameHashA);
    check("hash", i, "nameHashB", e.nameHashB, hashes[i].nameHashB);
    check("hash", i, "variant", e.variant, hashes[i].variant);
    check("hash", i, "blockIndex", e.blockIndex, hashes[i].blockIndex);
  }
  DecipherBlock(&bytes[5475], 5 * 16, 0x3E682E54u);
  for (uint32_t i = 0; i < 5; ++i) {
    const vformat::BlockEntry e = vformat::DecodeBlockEntry(&bytes[5475 + 16 * i]);
    check("block", i, "offset", e.offset, blocks[i].offset);
    check("block", i, "storedSize", e.storedSize, blocks[i].storedSize);
    check("block", i, "fileSize", e.fileSize, blocks[i].fileSize);
    check("block", i, "flags", e.flags, blocks[i].flags);
  }
}

// Opens `name` in the archive and reads it whole; false when it cannot.
bool ReadWhole(HANDLE archive, const char* name, std::vector<uint8_t>& content, FILEREC** record,
               HANDLE* file) {
  if (!VFileOpenFile(archive, name, 0, file)) return false;
  *record = FileFromHandle(*file);
  const uint32_t size = VFileGetFileSize(*file, nullptr);
  content.assign(size, 0);
  uint32_t read = 0;
  return size == 0 || (VFileReadFile(*file, content.data(), size, &read, nullptr) && read == size);
}

TEST(KnownArchives, ListingAndContentAsTheLibraryReadsThem) {
  for (const KnownArchive& known : KnownArchives()) {
    SCOPED_TRACE(known.file);
    HANDLE archive = nullptr;
    ASSERT_TRUE(VFileOpenArchive(vknown::KnownPath(known.file).c_str(), 0, 0, &archive))
        << vknown::KnownPath(known.file) << ": not opened (" << GetLastError()
        << "): the header search or the header's layout changed (see HeaderFieldsAtTheirOffsets)";
    const ARCHIVEREC* record = ArchiveFromHandle(archive);
    EXPECT_EQ(record->archiveOffset, known.archiveStart) << "the header search found another start";
    EXPECT_EQ(record->header->blockTableCount, known.files.size()) << "files listed";
    std::string missing;  // the names not found, in one message
    for (const KnownFile& expected : known.files) {
      std::vector<uint8_t> content;
      FILEREC* file = nullptr;
      HANDLE handle = nullptr;
      const bool read = ReadWhole(archive, expected.name, content, &file, &handle);
      if (handle == nullptr) {
        missing += std::string(missing.empty() ? "" : ", ") + expected.name;
        continue;
      }
      EXPECT_EQ(FindHashEntry(record, expected.name), expected.slot)
          << expected.name << ": its slot (the name hash of type 0 and the slot rule)";
      EXPECT_EQ(file->block->fileSize, expected.fileSize) << expected.name << ": size";
      EXPECT_EQ(vknown::Hex(file->block->flags), vknown::Hex(expected.flags))
          << expected.name << ": flags";
      EXPECT_EQ(file->block->offset - known.archiveStart, expected.offset)
          << expected.name << ": offset";
      EXPECT_TRUE(read) << expected.name << ": not read (" << GetLastError() << ")";
      EXPECT_EQ(vknown::Sha256Hex(content), expected.sha256)
          << expected.name << " reads other bytes (flags " << vknown::Hex(expected.flags)
          << "): the file key (FileKey, BLOCK_FIX_KEY), the cipher (crypt.h kCipher*), the "
          << "sector layout (format.h) or the decoder of its packing changed";
      VFileCloseFile(handle);
    }
    EXPECT_TRUE(missing.empty())
        << "not found: " << missing << ". The name hash (crypt.h kHash*, see "
        << "KnownAnswers.NameHashOfEveryType), the table keys or the table cipher (see "
        << "KnownAnswers.EncipheredBlocks) changed";
    VFileCloseArchive(archive);
  }
}

}  // namespace
