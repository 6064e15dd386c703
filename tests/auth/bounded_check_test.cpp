// The check of an archive larger than one view: signed at build time by vlm
// (large_test512.vlm, a stored file of 9.6 MB of random text), checked here
// with this program's 512-bit key resource. The verdict must be the one of
// a check that reads the whole archive at once, from views that stay
// bounded; a view the system refuses, wherever it falls, gives no verdict.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "auth_support.h"
#include "signed_fixture.h"
#include "view_recorder.h"

namespace {

class BoundedCheck : public vfixture::ArchiveTest {
 protected:
  void SetUp() override { vauth::gViews = &record_; }
  void TearDown() override {
    vauth::gViews = nullptr;
    ArchiveTest::TearDown();
  }

  // The code of a check of `path` through the recording calls.
  uint32_t Check(const std::string& path) {
    HANDLE archive = Open(path);
    if (archive == nullptr) return 99;
    uint32_t code = 99;
    const BOOL passed = AuthenticateArchive(archive, &code, vauth::kHashRecordingLoader,
                                            ResourceKey(), vauth::kRecordingViews);
    const DWORD error = GetLastError();
    VFileCloseArchive(archive);
    EXPECT_EQ(passed != FALSE, code == VFILE_AUTH_VALID) << path;
    if (!passed) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_AUTHENTICATED)) << path;
    }
    EXPECT_FALSE(vauth::ContainerExists()) << path;
    return code;
  }

  vauth::ViewRecord record_;
};

const char kLarge[] = "large_test512.vlm";

TEST_F(BoundedCheck, AnArchiveOfManyViewsVerifiesAndEveryByteCounts) {
  const std::vector<uint8_t> original = vfixture::Load(vauth::FixturePath(kLarge));
  const vauth::SignedLayout layout = vauth::LayoutOf(Put("large.vlm", original));
  ASSERT_GT(layout.entry - layout.archiveStart, 9u * kAuthViewBytes);
  const struct {
    const char* label;
    uint64_t at;  // the byte to change; the file's size for none
    uint32_t code;
  } cases[] = {
      {"nothing changed", layout.fileSize, VFILE_AUTH_VALID},
      {"header byte 12, which no reader reads", layout.archiveStart + 12u,
       VFILE_AUTH_BAD_SIGNATURE},
      {"the last byte of the first view", layout.archiveStart + kAuthViewBytes - 1,
       VFILE_AUTH_BAD_SIGNATURE},
      {"the first byte of the second view", layout.archiveStart + kAuthViewBytes,
       VFILE_AUTH_BAD_SIGNATURE},
      {"a byte 5 MB in", layout.archiveStart + 5u * kAuthViewBytes + 12345u,
       VFILE_AUTH_BAD_SIGNATURE},
      {"the last byte before the entry", layout.entry - 1u, VFILE_AUTH_BAD_SIGNATURE},
  };
  for (const auto& each : cases) {
    record_ = vauth::ViewRecord();
    std::vector<uint8_t> bytes = original;
    if (each.at < bytes.size()) bytes[each.at] ^= 0x20;
    EXPECT_EQ(Check(Put("large.vlm", bytes)), each.code) << each.label;
    // Every byte of the archive went into the digest once, the entry's as
    // zeros, in pieces of whole views but the last of a range.
    const std::vector<DWORD>& hashed = record_.hashed;
    EXPECT_EQ(std::accumulate(hashed.begin(), hashed.end(), uint64_t{0}),
              uint64_t{layout.archiveEnd} - layout.archiveStart)
        << each.label;
    EXPECT_GE(hashed.size(), 10u) << each.label;
    EXPECT_EQ(hashed.front(), kAuthViewBytes) << each.label;
    vauth::ExpectBoundedViews(record_, each.label);
  }
}

// An entry of 3 MB (zeros, so key index 0) is hashed as zeros from the
// bounded buffer, and its "signature", longer than any key's, is refused
// without a view of it.
TEST_F(BoundedCheck, AHugeEntryIsRefusedWithoutAHugeView) {
  vwriter::WriterOptions options;
  options.signatureSize = 3u << 20;
  const std::string path = Put("huge.vlm", vfixture::Build({vfixture::File("a.txt", "a")}, options));
  EXPECT_EQ(Check(path), VFILE_AUTH_BAD_SIGNATURE);
  vauth::ExpectBoundedViews(record_, "an entry of 3 MB");
  for (DWORD length : record_.hashed) EXPECT_LE(length, 64u * 1024);
}

// Each view in turn refused, from the first (made with the mapping) to the
// last (the signature's), until a check meets no refusal.
TEST_F(BoundedCheck, ARefusedViewGivesNoVerdictWhereverItFalls) {
  const std::string path = Put("large.vlm", vfixture::Load(vauth::FixturePath(kLarge)));
  int refused = 0;
  for (int refuse = 1;; ++refuse) {
    record_ = vauth::ViewRecord();
    record_.refuse = refuse;
    const uint32_t code = Check(path);
    const std::string label = "view " + std::to_string(refuse);
    vauth::ExpectBoundedViews(record_, label.c_str());
    if (record_.asked < refuse) {
      EXPECT_EQ(code, VFILE_AUTH_VALID) << label;
      break;
    }
    EXPECT_EQ(code, VFILE_AUTH_NO_VERDICT) << label;
    ++refused;
  }
  EXPECT_GE(refused, 12);  // the first, the key index, ten of the digest, the signature
}

}  // namespace
