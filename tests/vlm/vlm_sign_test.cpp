// vlm keygen, create --sign, sign and verify as their users run them. Each
// test has a settings database of its own, where the check keeps its key
// container while it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file/file.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Write;

// Runs vlm as a child process on files in a fresh folder and checks exit codes, output text and
// the bytes left on disk. Googletest builds a new fixture object for each test, so keys, archives
// and the settings database are not shared between tests. Entry looks inside an archive through
// the library itself, which lets a test compare vlm's work with the tables and not only with what
// vlm prints.
class VlmSign : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(root() / "tree" / "readme.txt", "hello");
    Write(root() / "tree" / "Data" / "b.bin", std::string(9000, 'b'));
    Write(root() / "program.exe", std::string(1300, 'M'));
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  // Every run goes through here so that VELLUM_REGISTRY names a file in the test's own folder.
  vtest::ChildResult Vlm(const std::vector<std::string>& arguments) {
    return vtest::RunChild(vtest::SiblingProgram("vlm"), arguments,
                           {{"VELLUM_REGISTRY", At("registry.sqlite")}});
  }
  // A key pair NAME.key / NAME.pub in the test's folder.
  void Keygen(const std::string& name, const std::string& bits) {
    // ASSERT returns from this helper only; the calling test goes on and then fails at its first
    // use of the key.
    const auto made = Vlm({"keygen", "--bits", bits, "-o", At(name)});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  // The archive is named with its extension but the key without: "k" becomes k.pub.
  vtest::ChildResult Verify(const std::string& archive, const std::string& key) {
    return Vlm({"verify", At(archive), "--pub", At(key + ".pub")});
  }

  // Where the signature entry's data lies in the host file, and its size.
  std::pair<uint32_t, uint32_t> Entry(const std::string& archive) {
    std::string path = At(archive);
    // The library is given the path with backslashes, while At yields the host's slashes.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    HANDLE handle = nullptr;
    // ASSERT needs a void function, so a failed open is recorded here and the next line returns
    // {0, 0}.
    EXPECT_TRUE(VFileOpenArchive(path.c_str(), 0, 0, &handle));
    if (handle == nullptr) return {0, 0};
    const ARCHIVEREC* record = ArchiveFromHandle(handle);
    // The name leads to a hash slot, the slot to a block index and the block to offset and size.
    // The pair is copied out before the handle is closed, as the record is not used after that. An
    // archive without a signature gives {0, 0}.
    const uint32_t slot = FindHashEntry(record, vformat::kSignatureFile);
    std::pair<uint32_t, uint32_t> entry{0, 0};
    if (slot != kNoSlot) {
      const vformat::BlockEntry& block = record->blockTable[record->hashTable[slot].blockIndex];
      entry = {block.offset, block.fileSize};
    }
    VFileCloseArchive(handle);
    return entry;
  }

  vtest::TempDir folder_;
};

TEST_F(VlmSign, KeygenWritesAPairAndKeepsAnExistingKey) {
  const auto weak = Vlm({"keygen", "--bits", "512", "-o", At("weak")});
  ASSERT_EQ(weak.exitCode, 0) << weak.output;
  EXPECT_NE(weak.output.find("can be broken"), std::string::npos) << weak.output;
  // The private key must be readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(At("weak.key")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string blob = Read(At("weak.pub"));
  // 20 bytes of headers, then the modulus: 512 bits are 64 bytes.
  ASSERT_EQ(blob.size(), 20u + 64u);
  // The explicit lengths keep the zero bytes, at which a plain literal would end. In the second
  // part, 00 02 00 00 is little-endian 512, the key size, and 01 00 01 00 is 65537, the public
  // exponent.
  EXPECT_EQ(blob.substr(0, 12), std::string("\x06\x02\x00\x00\x00\x24\x00\x00RSA1", 12));
  EXPECT_EQ(blob.substr(12, 8), std::string("\x00\x02\x00\x00\x01\x00\x01\x00", 8));

  const std::string key = Read(At("weak.key"));
  // A refused run must leave both halves as they were, since a new half beside an old one would no
  // longer be a pair. With --force the same command succeeds and the key changes.
  const auto again = Vlm({"keygen", "--bits", "512", "-o", At("weak")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("--force"), std::string::npos) << again.output;
  EXPECT_EQ(Read(At("weak.key")), key);
  EXPECT_EQ(Read(At("weak.pub")), blob);
  ASSERT_EQ(Vlm({"keygen", "--bits", "512", "-o", At("weak"), "--force"}).exitCode, 0);
  EXPECT_NE(Read(At("weak.key")), key);

  const auto standard = Vlm({"keygen", "-o", At("standard")});
  ASSERT_EQ(standard.exitCode, 0) << standard.output;
  EXPECT_EQ(standard.output.find("can be broken"), std::string::npos) << standard.output;
  // Without --bits the modulus is 256 bytes, a 2048-bit key.
  EXPECT_EQ(Read(At("standard.pub")).size(), 20u + 256u);

  // 504 is 8 below the accepted 512, 16392 is 8 above 16384, 1001 is not a whole number of bytes
  // and "many" is no number. These are usage errors, exit code 2, unlike the 1 for an existing
  // key.
  for (const char* bits : {"504", "16392", "1001", "many"}) {
    EXPECT_EQ(Vlm({"keygen", "--bits", bits, "-o", At("bad")}).exitCode, 2) << bits;
  }
  EXPECT_FALSE(fs::exists(At("bad.key")));
}

TEST_F(VlmSign, CreateSignsAndVerifyTellsTheCodes) {
  Keygen("k", "512");
  Keygen("other", "512");
  const auto created = Vlm({"create", At("a.vlm"), At("tree"), "--sign", At("k.key")});
  ASSERT_EQ(created.exitCode, 0) << created.output;
  const auto valid = Verify("a.vlm", "k");
  EXPECT_EQ(valid.exitCode, 0);
  EXPECT_EQ(valid.output, "5: the signature is valid\n");
  const auto listed = Vlm({"list", At("a.vlm")});
  // 72 is an 8-byte header and the 64-byte signature of a 512-bit key.
  EXPECT_NE(listed.output.find("72         72 -     (signature)"), std::string::npos)
      << listed.output;

  const auto otherKey = Verify("a.vlm", "other");
  EXPECT_EQ(otherKey.exitCode, 1);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(otherKey.output.rfind("2: the signature does not match: the archive was changed after "
                                  "signing or signed with another key",
                                  0),
            0u)
      << otherKey.output;

  // One flipped bit in a copy of the same length. a.vlm itself stays valid, so the failures
  // further down come from the key or the arguments.
  std::string bytes = Read(At("a.vlm"));
  bytes[40] ^= 1;
  Write(root() / "changed.vlm", bytes);
  EXPECT_EQ(Verify("changed.vlm", "k").exitCode, 1);

  ASSERT_EQ(Vlm({"create", At("plain.vlm"), At("tree")}).exitCode, 0);
  const auto unsigned_ = Verify("plain.vlm", "k");
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_EQ(unsigned_.output, "1: the archive has no signature\n");

  // Usage and file errors.
  Write(root() / "not.pub", "not a key");
  // Verify exits with 1 when it reached a verdict other than valid, and with 2 when it could not
  // check at all.
  EXPECT_EQ(Verify("a.vlm", "not").exitCode, 2);
  EXPECT_EQ(Verify("missing.vlm", "k").exitCode, 2);
  EXPECT_EQ(Vlm({"verify", At("a.vlm")}).exitCode, 2);
  // A key that cannot be read leaves no archive behind.
  EXPECT_EQ(Vlm({"create", At("b.vlm"), At("tree"), "--sign", At("none.key")}).exitCode, 1);
  EXPECT_FALSE(fs::exists(At("b.vlm")));
}

TEST_F(VlmSign, SignRewritesOnlyTheEntryWhenItFits) {
  Keygen("first", "512");
  Keygen("second", "512");
  Keygen("large", "2048");
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree"), "--sign", At("first.key")}).exitCode, 0);
  const std::string before = Read(At("a.vlm"));
  const auto [entry, size] = Entry("a.vlm");
  ASSERT_EQ(size, 72u);

  const auto resigned = Vlm({"sign", At("a.vlm"), "--key", At("second.key")});
  ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
  EXPECT_NE(resigned.output.find("in place"), std::string::npos) << resigned.output;
  const std::string after = Read(At("a.vlm"));
  // Equal sizes must hold before the loop, which indexes both strings.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Only the 64 signature bytes after the entry's 8-byte header may differ; the header and
    // everything outside the entry stay as they were.
    if (i < entry + 8 || i >= entry + size) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(Verify("a.vlm", "second").exitCode, 0);
  EXPECT_EQ(Verify("a.vlm", "first").exitCode, 1);

  // A larger key needs a larger entry: the archive grows.
  const auto grown = Vlm({"sign", At("a.vlm"), "--key", At("large.key")});
  ASSERT_EQ(grown.exitCode, 0) << grown.output;
  EXPECT_NE(grown.output.find("replaced"), std::string::npos) << grown.output;
  // 2048 bits give 256 signature bytes, so 264 in all, which do not fit the old 72.
  EXPECT_EQ(Entry("a.vlm").second, 8u + 256u);
  EXPECT_EQ(Verify("a.vlm", "large").exitCode, 0);
  const auto listed = Vlm({"extract", At("a.vlm"), "-o", At("out")});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // The data of the other files must survive the rewrite.
  EXPECT_EQ(Read(root() / "out" / "Data" / "b.bin"), std::string(9000, 'b'));
}

TEST_F(VlmSign, SignAnArchiveAppendedToAProgram) {
  Keygen("k", "512");
  ASSERT_EQ(Vlm({"create", At("patch.exe"), At("tree"), "--prefix", At("program.exe"),
                 "--trailer", "--encrypt"})
                .exitCode,
            0);
  // A mode unlike the usual default for new files, so that losing it while signing would show
  // below.
  fs::permissions(At("patch.exe"), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec);
  const std::string before = Read(At("patch.exe"));
  const auto signedIt = Vlm({"sign", At("patch.exe"), "--key", At("k.key")});
  ASSERT_EQ(signedIt.exitCode, 0) << signedIt.output;
  EXPECT_NE(signedIt.output.find("added"), std::string::npos) << signedIt.output;
  const std::string after = Read(At("patch.exe"));
  // The 1300 bytes of the program in front and the 24-byte trailer at the end are unchanged,
  // although the archive between them grew.
  EXPECT_EQ(after.substr(0, 1300), before.substr(0, 1300));
  EXPECT_EQ(after.substr(after.size() - 24), before.substr(before.size() - 24));
  EXPECT_EQ(fs::status(At("patch.exe")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(Verify("patch.exe", "k").exitCode, 0);
  // The signature is the archive's last bytes, before the trailer.
  const auto [entry, size] = Entry("patch.exe");
  EXPECT_EQ(entry + size, after.size() - 24);

  // A program with no archive behind it cannot be signed, and a file that is no key cannot sign.
  EXPECT_EQ(Vlm({"sign", At("program.exe"), "--key", At("k.key")}).exitCode, 1);
  EXPECT_EQ(Vlm({"sign", At("patch.exe"), "--key", At("program.exe")}).exitCode, 1);
}

}  // namespace
