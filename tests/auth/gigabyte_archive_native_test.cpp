// The check of the largest archive a host file holds: a host file of 4 GiB
// less one byte, the archive behind a 512-byte prefix and before a trailer,
// its signature entry the archive's last bytes (its key index and signature
// lie just below 4 GiB). The file is sparse: a few files and the tables,
// then a gap that takes no disk space, then the entry. It is signed here by
// the signer, whose libcrypto the Windows build does not have: natively only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "archive_signer.h"
#include "auth_support.h"
#include "file/crypt.h"
#include "signed_fixture.h"
#include "signing_key.h"
#include "view_recorder.h"

namespace {

constexpr uint64_t kHostFileSize = 0xFFFFFFFFu;
constexpr uint32_t kEntrySize = 8 + 64;  // the 512-bit test key's

class GigabyteArchive : public vfixture::ArchiveTest {
 protected:
  void SetUp() override { vauth::gViews = &record_; }
  void TearDown() override {
    vauth::gViews = nullptr;
    ArchiveTest::TearDown();
  }
  vauth::ViewRecord record_;
};

TEST_F(GigabyteArchive, VerifiesThroughBoundedViews) {
  std::string error;
  const vsign::Key key = vsign::LoadPrivateKey(vauth::KeyPath("test512.key"), error);
  ASSERT_NE(key, nullptr) << error;

  // The archive's own bytes: header, files, the reserved entry, the tables.
  vwriter::WriterOptions options;
  options.prefix.assign(300, 'P');
  options.signatureSize = kEntrySize;
  std::vector<uint8_t> host =
      vfixture::Build({vfixture::File("readme.txt", "the first file"),
                       vfixture::File("data\\level.bin", std::string(70000, 'L'))},
                      options);
  const uint32_t start = 512;
  ASSERT_GT(host.size(), start);
  // The archive reaches to the trailer; its entry moves to its last bytes.
  const uint32_t archiveSize = static_cast<uint32_t>(kHostFileSize - vformat::kTrailerSize - start);
  vformat::ArchiveHeader header = vformat::DecodeHeader(&host[start]);
  header.archiveSize = archiveSize;
  vformat::EncodeHeader(header, &host[start]);
  vfixture::Tables tables = vfixture::GetTables(host, start);
  const uint32_t a = HashName(vformat::kSignatureFile, vcrypt::kHashTypeA);
  const uint32_t b = HashName(vformat::kSignatureFile, vcrypt::kHashTypeB);
  bool moved = false;
  for (const vformat::HashEntry& slot : tables.hashes) {
    if (slot.nameHashA == a && slot.nameHashB == b) {
      tables.blocks[slot.blockIndex].offset = archiveSize - kEntrySize;
      moved = true;
    }
  }
  ASSERT_TRUE(moved);
  vfixture::PutTables(host, start, tables);

  // The digest: the bytes written (the entry's old place holds zeros), then
  // zeros up to the archive's end, the entry's included.
  vsign::DigestRun run;
  run.Add(host.data() + start, host.size() - start);
  const std::vector<uint8_t> zeros(1u << 20, 0);
  for (uint64_t left = archiveSize - (host.size() - start); left > 0;) {
    const size_t piece = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    run.Add(zeros.data(), piece);
    left -= piece;
  }
  uint8_t digest[vsign::kDigestBytes];
  run.Finish(digest);
  std::vector<uint8_t> entry;
  ASSERT_TRUE(vsign::SignatureEntryData(key.get(), digest, entry, error)) << error;
  ASSERT_EQ(entry.size(), kEntrySize);

  const std::string file = folder_.File("gigabyte.exe");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(host.data()), static_cast<std::streamsize>(host.size()));
    out.seekp(static_cast<std::streamoff>(start + archiveSize - kEntrySize));
    out.write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
    ASSERT_TRUE(out.good());
  }
  std::filesystem::resize_file(file, kHostFileSize);

  HANDLE archive = Open(vfixture::WindowsPath(file));
  ASSERT_NE(archive, nullptr);
  uint32_t code = 99;
  EXPECT_TRUE(AuthenticateArchive(archive, &code, vauth::kHashRecordingLoader, ResourceKey(),
                                  vauth::kRecordingViews));
  EXPECT_EQ(code, VFILE_AUTH_VALID);
  EXPECT_TRUE(VFileCloseArchive(archive));
  EXPECT_FALSE(vauth::ContainerExists());

  const std::vector<DWORD>& hashed = record_.hashed;
  EXPECT_EQ(std::accumulate(hashed.begin(), hashed.end(), uint64_t{0}), uint64_t{archiveSize});
  EXPECT_EQ(hashed.back(), kEntrySize);  // the entry's zeros, nothing after them
  vauth::ExpectBoundedViews(record_, "a host file of 4 GiB - 1");
  std::filesystem::remove(file);
}

}  // namespace
