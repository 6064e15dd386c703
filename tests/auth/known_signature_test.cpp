// The committed signed archives of tests/file/known, checked against the
// committed TEST-ONLY public key: natively through our CryptoAPI layer,
// under Wine through the system's provider. What the signature covers (the
// digest of the archive with the entry counted as zeros) and where the entry
// lies are part of the format: these signatures were made once and must
// keep verifying.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "auth_support.h"
#include "file/authenticate.h"
#include "known_fixtures.h"

namespace {

TEST(KnownSignatures, CommittedArchivesVerifyWithTheCommittedKey) {
  const std::vector<uint8_t> blob = vknown::KnownBytes("test-only-512.pub");
  ASSERT_EQ(blob.size(), 84u) << vknown::KnownPath("test-only-512.pub");
  const SignatureKey key{blob.data(), static_cast<DWORD>(blob.size())};
  for (const char* file : {"signed.vlm", "signed-appended.exe"}) {
    HANDLE archive = nullptr;
    ASSERT_TRUE(VFileOpenArchive(vknown::KnownPath(file).c_str(), 0, 0, &archive))
        << vknown::KnownPath(file);
    uint32_t code = 0xFFu;
    EXPECT_TRUE(AuthenticateArchive(archive, &code, SystemLoader(), key)) << file;
    EXPECT_EQ(code, VFILE_AUTH_VALID)
        << file << ": the committed signature no longer verifies: what it covers (format.h's "
        << "signature entry layout, kSignatureFile, kSignatureBytes), the entry's lookup or "
        << "the digest changed";
    EXPECT_TRUE(VFileCloseArchive(archive));
  }
  EXPECT_FALSE(vauth::ContainerExists());
}

}  // namespace
