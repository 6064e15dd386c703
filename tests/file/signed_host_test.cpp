// The header search in a Windows program signed with a code-signing
// certificate after the archive was appended: the archive (and its trailer)
// ends before the signer's zero padding and certificate table, or before the
// padding alone once the signature is removed. And the image's headers as
// the search reads them, hostile ones included.
#include <string.h>

#include <string>

#include "archive_fixture.h"
#include "signed_image.h"

namespace {

using namespace vfixture;
using vimagetest::ImageHead;

constexpr uint32_t kStart = 512;  // the archive's place behind an image head

// A host: the image head, the archive of one file of `length` bytes, the
// trailer when asked.
std::vector<uint8_t> ImageHost(const ImageHead& head, size_t length, uint32_t trailer) {
  vwriter::WriterOptions options;
  options.prefix = vimagetest::MakeImageHead(head);
  options.trailingBytes = trailer;
  return Build({File("x.txt", std::string(length, 'x'))}, options);
}

// Where the archive (with its trailer) ends in `host`.
uint64_t StopOf(const std::vector<uint8_t>& host, uint32_t trailer) {
  return kStart + vformat::DecodeHeader(&host[kStart]).archiveSize + trailer;
}

class SignedHost : public ArchiveTest {
 protected:
  // Opens the host, checks what the search found and that the file reads.
  void ExpectFound(const std::vector<uint8_t>& host, const VFileArchiveInfo& expected,
                   size_t length, const std::string& label) {
    HANDLE archive = nullptr;
    ASSERT_TRUE(VFileOpenArchive(Put("signed.exe", host).c_str(), 0, 0, &archive))
        << label << ": " << GetLastError();
    VFileArchiveInfo info{};
    ASSERT_TRUE(VFileInspectArchive(archive, &info)) << label;
    EXPECT_EQ(info.archiveOffset, kStart) << label;
    EXPECT_EQ(info.trailer, expected.trailer) << label;
    EXPECT_EQ(info.padding, expected.padding) << label;
    EXPECT_EQ(info.certificateOffset, expected.certificateOffset) << label;
    EXPECT_EQ(info.certificateSize, expected.certificateSize) << label;
    HANDLE file = nullptr;
    ASSERT_TRUE(VFileOpenFile(archive, "x.txt", 0, &file)) << label;
    std::string text(length, '\0');
    uint32_t got = 0;
    EXPECT_TRUE(VFileReadFile(file, text.data(), static_cast<uint32_t>(text.size()), &got, nullptr));
    EXPECT_EQ(text.substr(0, got), std::string(length, 'x')) << label;
    VFileCloseFile(file);
    VFileCloseArchive(archive);
  }

  void ExpectRefused(const std::vector<uint8_t>& host, const std::string& label) {
    HANDLE archive = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(VFileOpenArchive(Put("signed.exe", host).c_str(), 0, 0, &archive)) << label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(VELLUM_ERROR_NOT_ARCHIVE)) << label;
    EXPECT_EQ(archive, nullptr) << label;
  }
};

// Every padding from 0 to 7, with and without the trailer, in 32- and 64-bit
// images: signed, then with the signature removed.
TEST_F(SignedHost, TheArchiveEndsWhereTheSignerBegan) {
  for (const bool wide : {false, true}) {
    const ImageHead head{0x80, wide};
    for (const uint32_t trailer : {0u, vformat::kTrailerSize}) {
      for (size_t length = 1; length <= 8; ++length) {
        const std::string label = std::string(wide ? "64-bit" : "32-bit") + ", trailer " +
                                  std::to_string(trailer) + ", file of " + std::to_string(length);
        std::vector<uint8_t> host = ImageHost(head, length, trailer);
        const uint64_t stop = StopOf(host, trailer);
        const uint32_t padding = static_cast<uint32_t>((8 - stop % 8) % 8);
        const uint32_t table = vimagetest::SignImage(host, head, 1480);
        ASSERT_EQ(table, stop + padding) << label;
        VFileArchiveInfo expected{};
        expected.trailer = trailer != 0;
        expected.padding = padding;
        expected.certificateOffset = table;
        expected.certificateSize = 1480;
        ExpectFound(host, expected, length, "signed, " + label);

        vimagetest::UnsignImage(host, head, table);
        expected.certificateOffset = 0;
        expected.certificateSize = 0;
        ExpectFound(host, expected, length, "signature removed, " + label);
      }
    }
  }
}

TEST_F(SignedHost, RefusesWhatNoSignerLeaves) {
  const ImageHead head;
  // A file length whose archive ends off the 8-byte grid, so that the
  // signer pads.
  size_t length = 1;
  while (StopOf(ImageHost(head, length, 0), 0) % 8 == 0) ++length;
  const std::vector<uint8_t> unsignedHost = ImageHost(head, length, 0);
  const size_t stop = static_cast<size_t>(StopOf(unsignedHost, 0));

  std::vector<uint8_t> signedHost = unsignedHost;
  const uint32_t table = vimagetest::SignImage(signedHost, head);
  std::vector<uint8_t> markedPadding = signedHost;
  markedPadding[table - 1] = 1;

  std::vector<uint8_t> removed = signedHost;
  vimagetest::UnsignImage(removed, head, table);
  std::vector<uint8_t> markedRemoved = removed;
  markedRemoved[stop] = 1;

  // Eight more zeros before the table: no signer pads that much.
  std::vector<uint8_t> longPadding = unsignedHost;
  longPadding.resize((longPadding.size() + 7) / 8 * 8 + 8, 0);
  longPadding.resize(longPadding.size() + 64, 0xC5);
  vimagetest::SetSecurityDirectory(longPadding, head, static_cast<uint32_t>(longPadding.size() - 64),
                                   64);

  // Padding behind a host that is no Windows program.
  vwriter::WriterOptions options;
  options.prefix.assign(kStart, 'M');
  std::vector<uint8_t> plainPadded = Build({File("x.txt", std::string(length, 'x'))}, options);
  plainPadded.resize((plainPadded.size() + 7) / 8 * 8, 0);

  // A table the directory names elsewhere than at the end.
  std::vector<uint8_t> tableShort = signedHost;
  vimagetest::SetSecurityDirectory(tableShort, head, table, 1480 - 8);

  const struct {
    const char* label;
    const std::vector<uint8_t>& host;
  } cases[] = {
      {"a non-zero byte in the padding before the table", markedPadding},
      {"a non-zero byte in the padding left by a removed signature", markedRemoved},
      {"eight zeros before the table", longPadding},
      {"padding behind a host that is no image", plainPadded},
      {"a table that stops before the file's end", tableShort},
  };
  ASSERT_NE(plainPadded.size(), stop) << "the plain host needs padding";
  for (const auto& c : cases) ExpectRefused(c.host, c.label);
}

// A signed program with an archive appended after the signing (a runner
// signed before it was bundled): its table lies before the archive and is
// not the file's signature; the archive ends at the file's end.
TEST_F(SignedHost, ATableBeforeTheArchiveIsNotTheFilesSignature) {
  const ImageHead head;
  std::vector<uint8_t> runner = vimagetest::MakeImageHead(head);
  vimagetest::SignImage(runner, head, 600);
  vwriter::WriterOptions options;
  options.prefix = runner;
  HANDLE archive = Open(Put("late.exe", Build({File("x.txt", "x")}, options)));
  VFileArchiveInfo info{};
  ASSERT_TRUE(VFileInspectArchive(archive, &info));
  EXPECT_EQ(info.archiveOffset, 1536u);
  EXPECT_EQ(info.certificateOffset, 0u);
  EXPECT_EQ(info.padding, 0u);
  VFileCloseArchive(archive);
}

// ---- The image's headers, read from a buffer ---------------------------------

// Serves reads from `bytes` and fails the test on any read that leaves it.
struct BufferReader {
  const std::vector<uint8_t>* bytes;
  std::string label;
  int reads = 0;
};

bool ReadBuffer(void* context, uint64_t offset, uint8_t* into, uint32_t count) {
  BufferReader* reader = static_cast<BufferReader*>(context);
  ++reader->reads;
  const uint64_t size = reader->bytes->size();
  EXPECT_LE(offset + count, size) << reader->label << ": a read beyond the file";
  if (offset + count > size) return false;
  memcpy(into, reader->bytes->data() + offset, count);
  return true;
}

vimage::ImageFacts FactsOf(const std::vector<uint8_t>& bytes, const std::string& label) {
  BufferReader reader{&bytes, label};
  const vimage::ImageFacts facts = vimage::ReadImageFacts(ReadBuffer, &reader, bytes.size());
  EXPECT_LE(reader.reads, 2) << label;
  return facts;
}

// Where a signer writes the security directory of a 32-bit program whose
// headers begin at 0x80, as it is seen in a signed runner: bytes 280 to 287.
TEST(ImageHeaders, TheSecurityDirectoryWhereTheSignerWritesIt) {
  std::vector<uint8_t> bytes = vimagetest::MakeImageHead();
  vformat::Store32(&bytes[280], 0x1234568);
  vformat::Store32(&bytes[284], 0x5C0);
  const vimage::ImageFacts facts = FactsOf(bytes, "runner");
  EXPECT_TRUE(facts.image);
  EXPECT_EQ(facts.tableOffset, 0x1234568u);
  EXPECT_EQ(facts.tableSize, 0x5C0u);
}

TEST(ImageHeaders, HostileHeadersAreReadWithinTheFile) {
  const auto head = [](ImageHead h) {
    std::vector<uint8_t> bytes = vimagetest::MakeImageHead(h);
    vimagetest::SetSecurityDirectory(bytes, h, 0x400, 0x40);
    return bytes;
  };
  const auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const auto cut = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const auto headersAt = [](std::vector<uint8_t> bytes, uint32_t at) {
    vformat::Store32(&bytes[vimage::kDosHeadersAt], at);
    return bytes;
  };
  const std::vector<uint8_t> good = head({});
  const uint32_t optional = vimagetest::OptionalAt({});
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    bool image;
    uint32_t tableOffset;
  } cases[] = {
      {"a 32-bit image", good, true, 0x400},
      {"a 64-bit image", head({0x80, true}), true, 0x400},
      {"headers right behind the DOS header", head({64}), true, 0x400},
      {"no MZ", with(good, 1, 'X'), false, 0},
      {"MZ in a file shorter than a DOS header", cut(good, 63), false, 0},
      {"headers at 0xFFFFFFFF", headersAt(good, 0xFFFFFFFFu), false, 0},
      {"headers at 0xFFFFFFE0", headersAt(good, 0xFFFFFFE0u), false, 0},
      {"headers that pass the file's end", headersAt(good, 500), false, 0},
      {"no PE signature", with(good, 0x82, 'X'), false, 0},
      {"an unknown optional magic", with(good, optional, 0x07), false, 0},
      {"a file that ends inside the directories", cut(good, optional + 130), true, 0},
      {"a file that ends after the security directory", cut(good, optional + 136), true, 0x400},
      {"an optional header too short for the directory", head({0x80, false, 135}), true, 0},
      {"four directories", head({0x80, false, 0, 4}), true, 0},
      {"a 64-bit optional header sized as a 32-bit one", head({0x80, true, 136}), true, 0},
  };
  for (const auto& c : cases) {
    const vimage::ImageFacts facts = FactsOf(c.bytes, c.label);
    EXPECT_EQ(facts.image, c.image) << c.label;
    EXPECT_EQ(facts.tableOffset, c.tableOffset) << c.label;
  }
}

TEST(ImageHeaders, OnlyATableThatEndsTheFileIsItsSignature) {
  const auto facts = [](uint32_t offset, uint32_t size) {
    vimage::ImageFacts f;
    f.image = true;
    f.tableOffset = offset;
    f.tableSize = size;
    return f;
  };
  const struct {
    const char* label;
    vimage::ImageFacts facts;
    uint64_t fileSize;
    bool ends;
  } cases[] = {
      {"a table at the end", facts(4096, 1480), 5576, true},
      {"a table of one certificate header", facts(4096, 8), 4104, true},
      {"shorter than a certificate header", facts(4096, 4), 4100, false},
      {"off the 8-byte grid", facts(4100, 1476), 5576, false},
      {"at offset 0", facts(0, 5576), 5576, false},
      {"before the end", facts(4096, 1000), 5576, false},
      {"past the end", facts(4096, 2000), 5576, false},
      {"offset and size that wrap in 32 bits", facts(0xFFFFFFF8u, 0x10), 8, false},
      {"no image", vimage::ImageFacts{false, 4096, 1480}, 5576, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vimage::TableEndsFile(c.facts, c.fileSize), c.ends) << c.label;
}

}  // namespace
