// The writer's output for one fixed input, byte for byte against a committed
// archive (tests/author/golden/writer-golden.exe, written once). Stored,
// packed, enciphered and fixed-key files, a second variant, a name that is
// there but cannot be opened, an empty file, a deleted slot, the name list,
// a reserved signature entry, a host before the archive and the trailer:
// every part of the layout. The packer is the tests' halver, so that the
// bytes depend on the writer and the format alone, not on an encoder.
//
// On a difference the test names the first differing offset and the part of
// the layout it lies in, from a map of the golden file typed in below.
#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "writer_fixture.h"

namespace {

using vwriter::ArchiveFile;

std::vector<uint8_t> Repeated(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(text[bytes.size() % text.size()]));
  return bytes;
}

ArchiveFile File(const char* name, std::vector<uint8_t> data, bool encrypt = false,
                 bool fixKey = false, const vwriter::SectorPacker* packer = nullptr) {
  ArchiveFile file;
  file.name = name;
  file.data = std::move(data);
  file.options.encrypt = encrypt;
  file.options.fixKey = fixKey;
  file.options.packer = packer;
  return file;
}

// The fixed input. Never change it: the golden file is its output.
std::vector<uint8_t> WriteGoldenInput() {
  static const vwriter::SectorPacker halver = vwritertest::Halver();
  std::vector<ArchiveFile> files;
  files.push_back(File("readme.txt", Repeated("A stored file of text.\r\n", 1500)));
  files.push_back(File("data\\halved.bin", std::vector<uint8_t>(2100, 'A'), false, false, &halver));
  std::vector<uint8_t> mixed(1100, 'B');
  for (size_t i = 1024; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i);
  files.push_back(File("data\\mixed.bin", mixed, false, false, &halver));  // one sector stays stored
  files.push_back(File("secret.txt", Repeated("Enciphered. ", 700), true));
  files.push_back(File("fixed.txt", Repeated("Fixed key! ", 1030), true, true));  // 2 bytes left plain
  files.push_back(File("data\\packed-secret.bin", std::vector<uint8_t>(1500, 'C'), true, true, &halver));
  ArchiveFile variant = File("readme.txt", Repeated("Variant one.\r\n", 40));
  variant.options.variant = 1;
  files.push_back(variant);
  ArchiveFile missing = File("missing.txt", Repeated("not there", 9));
  missing.options.exists = false;
  files.push_back(missing);
  files.push_back(File("empty.bin", {}));

  vwriter::WriterOptions options;
  options.sectorShift = 1;
  options.prefix = Repeated("MZ golden host ", 100);
  options.trailingBytes = 24;
  options.deletedNames = {"gone.txt"};
  options.signatureSize = 72;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(vwriter::WriteArchive(files, options, out, error)) << error;
  return out;
}

std::vector<uint8_t> GoldenBytes() {
  std::ifstream stream(std::string(VELLUM_GOLDEN_FOLDER) + "/writer-golden.exe", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Where the golden file's parts lie, in the host file: its map, typed in.
struct Region {
  uint32_t begin;
  uint32_t end;
  const char* what;
  // For the tables: the names of the four words of each 16-byte entry.
  const char* const* entryFields;
};

const char* const kHashFields[] = {"nameHashA", "nameHashB", "variant", "blockIndex"};
const char* const kBlockFields[] = {"offset", "storedSize", "fileSize", "flags"};
constexpr uint32_t kArchive = 512;  // the archive's start

const Region kGoldenMap[] = {
    {0, 100, "the host prefix", nullptr},
    {100, kArchive, "the zeros that pad the prefix to 512", nullptr},
    {kArchive + 0, kArchive + 4, "header field magic (format.h kHeaderMagic)", nullptr},
    {kArchive + 4, kArchive + 8, "header field headerSize (kHeaderHeaderSize)", nullptr},
    {kArchive + 8, kArchive + 12, "header field archiveSize (kHeaderArchiveSize)", nullptr},
    {kArchive + 12, kArchive + 14, "the header's unread 2 bytes (kHeaderUnused)", nullptr},
    {kArchive + 14, kArchive + 16, "header field sectorShift (kHeaderSectorShift)", nullptr},
    {kArchive + 16, kArchive + 20, "header field hashTableOffset (kHeaderHashTableOffset)", nullptr},
    {kArchive + 20, kArchive + 24, "header field blockTableOffset (kHeaderBlockTableOffset)", nullptr},
    {kArchive + 24, kArchive + 28, "header field hashTableCount (kHeaderHashTableCount)", nullptr},
    {kArchive + 28, kArchive + 32, "header field blockTableCount (kHeaderBlockTableCount)", nullptr},
    {kArchive + 32, kArchive + 1532, "the sectors of readme.txt (stored)", nullptr},
    {kArchive + 1532, kArchive + 1548, "the sector offset table of data\\halved.bin", nullptr},
    {kArchive + 1548, kArchive + 2598, "the packed sectors of data\\halved.bin", nullptr},
    {kArchive + 2598, kArchive + 2610, "the sector offset table of data\\mixed.bin", nullptr},
    {kArchive + 2610, kArchive + 3198, "the sectors of data\\mixed.bin (one packed, one stored)", nullptr},
    {kArchive + 3198, kArchive + 3898, "the enciphered sectors of secret.txt", nullptr},
    {kArchive + 3898, kArchive + 4928, "the sectors of fixed.txt, enciphered with the fixed key", nullptr},
    {kArchive + 4928, kArchive + 4940,
     "the enciphered sector offset table of data\\packed-secret.bin (fixed key)", nullptr},
    {kArchive + 4940, kArchive + 5690, "the packed, enciphered sectors of data\\packed-secret.bin",
     nullptr},
    {kArchive + 5690, kArchive + 5730, "readme.txt variant 1", nullptr},
    {kArchive + 5730, kArchive + 5739, "missing.txt (an entry without BLOCK_EXISTS)", nullptr},
    {kArchive + 5739, kArchive + 5855, "the name list (contents)", nullptr},
    {kArchive + 5855, kArchive + 5927, "the reserved (signature) entry", nullptr},
    {kArchive + 5927, kArchive + 6183, "the hash table (16 entries, enciphered)", kHashFields},
    {kArchive + 6183, kArchive + 6359, "the block table (11 entries, enciphered)", kBlockFields},
    {kArchive + 6359, kArchive + 6383, "the 24-byte trailer", nullptr},
};

std::string Where(uint32_t offset) {
  for (const Region& region : kGoldenMap) {
    if (offset < region.begin || offset >= region.end) continue;
    std::ostringstream where;
    where << region.what;
    if (region.entryFields != nullptr) {
      const uint32_t inTable = offset - region.begin;
      where << ", entry " << inTable / 16 << " field " << region.entryFields[inTable % 16 / 4];
    }
    where << " (byte " << offset - region.begin << " of it)";
    return where.str();
  }
  return "past the golden file's end";
}

TEST(GoldenWriter, FixedInputGivesTheCommittedArchive) {
  const std::vector<uint8_t> golden = GoldenBytes();
  ASSERT_EQ(golden.size(), 6895u) << VELLUM_GOLDEN_FOLDER << "/writer-golden.exe";
  const std::vector<uint8_t> written = WriteGoldenInput();
  if (written == golden) return;
  const size_t common = written.size() < golden.size() ? written.size() : golden.size();
  size_t first = 0;
  while (first < common && written[first] == golden[first]) ++first;
  // Every part of the map with a difference, for the whole picture.
  std::string parts;
  for (const Region& region : kGoldenMap) {
    for (uint32_t at = region.begin; at < region.end && at < common; ++at) {
      if (written[at] != golden[at]) {
        parts += std::string("\n  ") + region.what;
        break;
      }
    }
  }
  ADD_FAILURE() << "the writer's layout changed: it wrote " << written.size()
                << " bytes for the golden input, the golden file has " << golden.size()
                << "; the first difference is at offset " << first << ", in "
                << Where(static_cast<uint32_t>(first))
                << ". A format constant (format.h, crypt.h) or the order the writer lays the "
                << "parts out in changed. Parts that differ:" << parts;
}

}  // namespace
