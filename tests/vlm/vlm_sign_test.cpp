// vlm keygen, create --sign, sign and verify as their users run them. Each
// test has a settings database of its own, where the check keeps its key
// container while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "archive_signer.h"
#include "file/file.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Write;

// Signing tests run vlm as a child process but look at the archive's tables in this process, to
// learn where the signature entry lies.
class VlmSign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes matter: SignRefusesAnEntryOverOtherBytesAndChangesNothing finds these two files in
    // the block table by their 5 and 9000 bytes, so they must stay different from each other and
    // from other entries.
    Write(root() / "tree" / "readme.txt", "hello");
    Write(root() / "tree" / "Data" / "b.bin", std::string(9000, 'b'));
    Write(root() / "program.exe", std::string(1300, 'M'));
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  vtest::ChildResult Vlm(const std::vector<std::string>& arguments) {
    // The variable points each child at a database inside the temporary folder, so runs share
    // nothing with the user's own settings or with other tests.
    return vtest::RunChild(vtest::SiblingProgram("vlm"), arguments,
                           {{"VELLUM_REGISTRY", At("registry.sqlite")}});
  }
  // A key pair NAME.key / NAME.pub in the test's folder.
  void Keygen(const std::string& name, const std::string& bits) {
    const auto made = Vlm({"keygen", "--bits", bits, "-o", At(name)});
    // A fatal failure here leaves only this helper; the calling test goes on and fails again at
    // its first use of the key.
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  vtest::ChildResult Verify(const std::string& archive, const std::string& key) {
    // The key is given without its ending: "k" stands for k.pub, and "not" in a test below for
    // not.pub.
    return Vlm({"verify", At(archive), "--pub", At(key + ".pub")});
  }

  // Where the signature entry's data lies in the host file, and its size.
  std::pair<uint32_t, uint32_t> Entry(const std::string& archive) {
    // The open call is given the path in Windows form, so slashes become backslashes first.
    std::string path = At(archive);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    HANDLE handle = nullptr;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed open
    // therefore gives {0, 0}, the same as an archive without a signature, and callers check the
    // size.
    EXPECT_TRUE(VFileOpenArchive(path.c_str(), 0, 0, &handle));
    if (handle == nullptr) return {0, 0};
    const ARCHIVEREC* record = ArchiveFromHandle(handle);
    const uint32_t slot = FindHashEntry(record, vformat::kSignatureFile);
    std::pair<uint32_t, uint32_t> entry{0, 0};
    if (slot != kNoSlot) {
      // The lookup goes from the name to a hash slot, from the slot to a block index and from
      // there to the block. The block's offset counts from the start of the host file, so it holds
      // for an archive behind a program as well.
      const vformat::BlockEntry& block = record->blockTable[record->hashTable[slot].blockIndex];
      entry = {block.offset, block.fileSize};
    }
    // The handle is closed before the tests run vlm on the same file again; the pair is a copy and
    // outlives the record.
    VFileCloseArchive(handle);
    return entry;
  }

  vtest::TempDir folder_;
};

TEST_F(VlmSign, KeygenWritesAPairAndKeepsAnExistingKey) {
  const auto weak = Vlm({"keygen", "--bits", "512", "-o", At("weak")});
  ASSERT_EQ(weak.exitCode, 0) << weak.output;
  EXPECT_NE(weak.output.find("can be broken"), std::string::npos) << weak.output;
  // Only the owner may read or write the private key, mode 600. Masking with perms::all leaves out
  // the file type and compares the permission bits alone.
  EXPECT_EQ(fs::status(At("weak.key")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string blob = Read(At("weak.pub"));
  // A 512-bit modulus takes 512 / 8 = 64 bytes after the 20 bytes of header.
  ASSERT_EQ(blob.size(), 20u + 64u);
  // This is the Windows PUBLICKEYBLOB layout: blob type 6, version 2, two reserved bytes, the
  // algorithm number 0x2400 in little-endian order and the magic "RSA1". The length is passed
  // because the literal holds zero bytes, at which the string would otherwise end.
  EXPECT_EQ(blob.substr(0, 12), std::string("\x06\x02\x00\x00\x00\x24\x00\x00RSA1", 12));
  // Two little-endian numbers follow: 0x200 is the key length of 512 bits, and 0x10001 is the
  // public exponent 65537.
  EXPECT_EQ(blob.substr(12, 8), std::string("\x00\x02\x00\x00\x01\x00\x01\x00", 8));

  const std::string key = Read(At("weak.key"));
  // Without --force an existing pair is refused and both halves stay as they were. Replacing only
  // one of them would leave a pair that does not match.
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
  // Without --bits the key has 256 * 8 = 2048 bits, and the message about breaking it is absent.
  EXPECT_EQ(Read(At("standard.pub")).size(), 20u + 256u);

  // 504 lies one step of 8 below the 512 accepted above, 16392 is 16384 + 8, 1001 is not a
  // multiple of 8, and the last is no number. All are usage errors, exit code 2, and must be
  // refused before a file is written.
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
  // The number at the start of the line is the verification result and not the exit code: 5 goes
  // with exit code 0, while 2 and 1 below go with exit code 1.
  EXPECT_EQ(valid.output, "5: the signature is valid\n");
  const auto listed = Vlm({"list", At("a.vlm")});
  // The entry is 8 bytes and a 64-byte signature, 72 in all. Size and stored size are equal
  // because it is not compressed.
  EXPECT_NE(listed.output.find("72         72 -     (signature)"), std::string::npos)
      << listed.output;

  const auto otherKey = Verify("a.vlm", "other");
  EXPECT_EQ(otherKey.exitCode, 1);
  EXPECT_EQ(otherKey.output.rfind("2: the signature does not match: the archive was changed after "
                                  "signing or signed with another key",
                                  0),
            0u)
      << otherKey.output;

  std::string bytes = Read(At("a.vlm"));
  // One flipped bit just past the 32 bytes of header. The archive can still be opened, so the
  // result is a failed verification, exit code 1, and not a file error.
  bytes[40] ^= 1;
  Write(root() / "changed.vlm", bytes);
  EXPECT_EQ(Verify("changed.vlm", "k").exitCode, 1);

  ASSERT_EQ(Vlm({"create", At("plain.vlm"), At("tree")}).exitCode, 0);
  const auto unsigned_ = Verify("plain.vlm", "k");
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_EQ(unsigned_.output, "1: the archive has no signature\n");

  // Usage and file errors.
  Write(root() / "not.pub", "not a key");
  // Exit code 2 keeps a key or archive that cannot be used apart from a signature that was checked
  // and found wrong, which gives 1.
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
  // The position is taken before signing again, because the comparison below needs to know which
  // bytes were allowed to change.
  const auto [entry, size] = Entry("a.vlm");
  ASSERT_EQ(size, 72u);

  const auto resigned = Vlm({"sign", At("a.vlm"), "--key", At("second.key")});
  ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
  EXPECT_NE(resigned.output.find("in place"), std::string::npos) << resigned.output;
  const std::string after = Read(At("a.vlm"));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // The first 8 bytes of the entry stay as they are; only the 64 bytes of the signature, entry +
    // 8 to entry + 71, may differ. Everything else, tables included, must be the same byte for
    // byte.
    if (i < entry + 8 || i >= entry + size) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(Verify("a.vlm", "second").exitCode, 0);
  // There is one signature at a time: the new one takes the place of the old, so the first key no
  // longer matches.
  EXPECT_EQ(Verify("a.vlm", "first").exitCode, 1);

  // A larger key needs a larger entry: the archive grows.
  const auto grown = Vlm({"sign", At("a.vlm"), "--key", At("large.key")});
  ASSERT_EQ(grown.exitCode, 0) << grown.output;
  EXPECT_NE(grown.output.find("replaced"), std::string::npos) << grown.output;
  // A 2048-bit key signs with 256 bytes, so the entry needs 264 bytes and cannot go into the old
  // 72.
  EXPECT_EQ(Entry("a.vlm").second, 8u + 256u);
  EXPECT_EQ(Verify("a.vlm", "large").exitCode, 0);
  const auto listed = Vlm({"extract", At("a.vlm"), "-o", At("out")});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // Growing rewrites the archive's layout, so a file is read back to show that the entries still
  // lead to their data.
  EXPECT_EQ(Read(root() / "out" / "Data" / "b.bin"), std::string(9000, 'b'));
}

// An entry of the right size whose bytes lie over the header, a table or
// another file's data is not rewritten there: signing would destroy what it
// covers (and the signature, which counts the entry's bytes as zeros, would
// still verify).
TEST_F(VlmSign, SignRefusesAnEntryOverOtherBytesAndChangesNothing) {
  Keygen("first", "512");
  Keygen("second", "512");
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree"), "--sign", At("first.key")}).exitCode, 0);
  // The untouched archive and its tables are kept in memory, and each case below starts from a
  // copy, so the changes do not add up. The archive starts at byte 0 of the file, where the header
  // is decoded.
  const std::vector<uint8_t> host = vfixture::Load(At("a.vlm"));
  const vformat::ArchiveHeader header = vformat::DecodeHeader(host.data());
  const vfixture::Tables tables = vfixture::GetTables(host, 0);
  const uint32_t entry = Entry("a.vlm").first;
  uint32_t signature = 0, readme = 0, data = 0;
  for (uint32_t i = 0; i < tables.blocks.size(); ++i) {
    const vformat::BlockEntry& block = tables.blocks[i];
    // The signature's block is known by its offset and the two files by their sizes from SetUp, so
    // the test does not depend on the order in which the entries were written.
    if (block.offset == entry) signature = i;
    if (block.fileSize == 5) readme = i;
    if (block.fileSize == 9000) data = i;
  }
  const vformat::BlockEntry& b = tables.blocks[data];
  // Each offset makes the 72 bytes touch something else. At 16 they cover 16 to 87 and meet the
  // header; 70 before the block table they cover the last 70 bytes of the hash table and the first
  // 2 of the block table. The last case shares a single byte with a file, its final one, which
  // tests the edge of the comparison.
  const struct {
    const char* label;
    uint32_t offset;  // given to the signature entry
    std::string says;
  } cases[] = {
      {"header", 16, "overlaps the archive's header (bytes 0 to 31)"},
      {"hash table", header.hashTableOffset + 40, "overlaps the hash table"},
      {"both tables", header.blockTableOffset - 70,
       "overlaps the hash table (bytes " + std::to_string(header.hashTableOffset) + " to " +
           std::to_string(header.blockTableOffset - 1) + ") and the block table"},
      {"a file", tables.blocks[readme].offset, "the data of block entry " +
                                                   std::to_string(readme)},
      {"a file's end", b.offset + b.storedSize - 1,
       "the data of block entry " + std::to_string(data) + " (bytes " +
           std::to_string(b.offset) + " to " + std::to_string(b.offset + b.storedSize - 1) + ")"},
  };
  for (const auto& c : cases) {
    vfixture::Tables changed = tables;
    // Only the offset moves. The size stays 72, what a 512-bit key needs, so the size alone gives
    // no reason to refuse signing in place.
    changed.blocks[signature].offset = c.offset;
    std::vector<uint8_t> bytes = host;
    vfixture::PutTables(bytes, 0, changed);
    vfixture::Save(At("bad.vlm"), bytes);
    const auto refused = Vlm({"sign", At("bad.vlm"), "--key", At("second.key")});
    EXPECT_EQ(refused.exitCode, 1) << c.label << "\n" << refused.output;
    EXPECT_NE(refused.output.find(c.says), std::string::npos) << c.label << "\n" << refused.output;
    EXPECT_NE(refused.output.find("nothing was changed"), std::string::npos) << refused.output;
    // The file must equal the altered image exactly, which shows that the refusal came before the
    // first write.
    EXPECT_TRUE(vfixture::Load(At("bad.vlm")) == bytes) << c.label;
  }

  // Signed all the same, over readme.txt's data: the signature verifies
  // but leaves those bytes open, which verify warns of and check and
  // extract with --pub take for damage.
  vfixture::Tables moved = tables;
  moved.blocks[signature].offset = tables.blocks[readme].offset;
  std::vector<uint8_t> bytes = host;
  vfixture::PutTables(bytes, 0, moved);
  std::string error;
  const vsign::Key key = vsign::LoadPrivateKey(At("second.key"), error);
  ASSERT_NE(key, nullptr) << error;
  uint8_t digest[vsign::kDigestBytes];
  // The order matters: the tables are already changed when the digest is taken, since they are
  // signed too. The 72 bytes of the entry count as zeros, so putting the signature there
  // afterwards does not alter the digest.
  vsign::ArchiveDigest(bytes.data(), header.archiveSize, moved.blocks[signature].offset, 72,
                       digest);
  std::vector<uint8_t> entryData;
  ASSERT_TRUE(vsign::SignatureEntryData(key.get(), digest, entryData, error)) << error;
  // This overwrites the 5 bytes of readme.txt and the 67 after them. The signature still verifies,
  // because those bytes were left out of the digest.
  std::copy(entryData.begin(), entryData.end(), bytes.begin() + moved.blocks[signature].offset);
  vfixture::Save(At("open.vlm"), bytes);
  // The last byte is named and not the one after it, so 72 bytes from the offset end at offset +
  // 71.
  const std::string overlap = "the signature entry (bytes " +
                              std::to_string(moved.blocks[signature].offset) + " to " +
                              std::to_string(moved.blocks[signature].offset + 71) +
                              " of the archive) overlaps the data of block entry " +
                              std::to_string(readme);
  const auto verified = Verify("open.vlm", "second");
  // verify reports on the signature itself, which is valid, so it exits with 0 and only warns.
  // check and extract below answer for the files and exit with 1.
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_NE(verified.output.find("5: the signature is valid\n"), std::string::npos)
      << verified.output;
  EXPECT_NE(verified.output.find("vlm: warning: " + overlap), std::string::npos)
      << verified.output;
  EXPECT_NE(verified.output.find("the signature does not cover those bytes"), std::string::npos);
  const auto checked = Vlm({"check", At("open.vlm"), "--pub", At("second.pub")});
  EXPECT_EQ(checked.exitCode, 1) << checked.output;
  EXPECT_NE(checked.output.find("signature: 5: the signature is valid, but " + overlap),
            std::string::npos)
      << checked.output;
  const auto extracted =
      Vlm({"extract", At("open.vlm"), "-o", At("out"), "--pub", At("second.pub")});
  EXPECT_EQ(extracted.exitCode, 1) << extracted.output;
  // The signature is judged before the output folder is made, so a refusal leaves no trace on
  // disk.
  EXPECT_FALSE(fs::exists(At("out")));
}

// check and extract verify the signature with --pub as verify does: one
// changed byte of signed data is damage (check counts a fault, extract
// writes nothing); without --pub they say that a signature went unchecked.
TEST_F(VlmSign, CheckAndExtractVerifyTheSignatureWithPub) {
  Keygen("k", "512");
  Keygen("other", "512");
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree"), "--sign", At("k.key")}).exitCode, 0);
  ASSERT_EQ(Vlm({"create", At("plain.vlm"), At("tree")}).exitCode, 0);
  std::string bytes = Read(At("a.vlm"));
  const auto [entry, size] = Entry("a.vlm");
  // One byte of b.bin's data (stored plain, so no sector check sees it).
  const size_t changed = bytes.find(std::string(64, 'b'));
  ASSERT_NE(changed, std::string::npos);
  // The changed byte must lie outside the signature entry, whose bytes do not count in the digest
  // in the way file data does.
  ASSERT_TRUE(changed + 1 < entry || changed >= entry + size);
  bytes[changed] = 'c';
  Write(root() / "changed.vlm", bytes);
  Write(root() / "junk.pub", "not a key");

  const std::string note = "vlm: note: the archive carries a signature that was not checked";
  const std::string mismatch = "signature: 2: the signature does not match";
  // One table serves both commands, with the same exit code for each. A junk key counts as a fault
  // here and gives 1, while verify answers an unusable key with 2.
  const struct {
    const char* archive;
    const char* pub;  // "" for none
    int exitCode;
    std::string says;  // "" for neither the note nor a fault
  } cases[] = {
      {"a.vlm", "", 0, note},
      {"a.vlm", "k", 0, ""},
      {"changed.vlm", "", 0, note},
      {"changed.vlm", "k", 1, mismatch},
      {"a.vlm", "other", 1, mismatch},
      {"plain.vlm", "", 0, ""},
      {"plain.vlm", "k", 1, "signature: 1: the archive has no signature"},
      {"a.vlm", "junk", 1, "junk.pub: not a public key blob"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.archive) + " --pub " + c.pub;
    std::vector<std::string> pub;
    if (*c.pub != '\0') pub = {"--pub", At(std::string(c.pub) + ".pub")};

    std::vector<std::string> check = {"check", At(c.archive)};
    check.insert(check.end(), pub.begin(), pub.end());
    const auto checked = Vlm(check);
    EXPECT_EQ(checked.exitCode, c.exitCode) << label << "\n" << checked.output;
    // The tree holds two files; the signature is not counted among them. A bad signature adds one
    // fault in one file although both files were read without any.
    EXPECT_NE(checked.output.find(c.exitCode == 0 ? "2 files read, 0 faults in 0 files\n"
                                                  : "2 files read, 1 faults in 1 files\n"),
              std::string::npos)
        << label << "\n" << checked.output;
    // With no text expected, the search is for "vlm:" and must fail, so a stray note or warning is
    // caught. Otherwise the expected text must be found.
    EXPECT_EQ(checked.output.find(c.says.empty() ? "vlm:" : c.says) != std::string::npos,
              !c.says.empty())
        << label << "\n" << checked.output;

    // The folder of the round before is removed, or the test for its existence below would be
    // answered by old files.
    fs::remove_all(root() / "out");
    std::vector<std::string> extract = {"extract", At(c.archive), "-o", At("out")};
    extract.insert(extract.end(), pub.begin(), pub.end());
    const auto extracted = Vlm(extract);
    EXPECT_EQ(extracted.exitCode, c.exitCode) << label << "\n" << extracted.output;
    // For a case with no text this finds the empty string and holds for any output; the exit code
    // and the folder carry the test there.
    EXPECT_NE(extracted.output.find(c.says), std::string::npos)
        << label << "\n" << extracted.output;
    EXPECT_EQ(fs::exists(root() / "out"), c.exitCode == 0) << label;
    if (c.exitCode != 0) {
      EXPECT_NE(extracted.output.find("nothing extracted"), std::string::npos) << extracted.output;
      // The author may still take the files out, told why not to trust them.
      extract.push_back("--ignore-signature");
      // The same arguments are run again with the override added. The fault is still reported, as
      // a warning, but the exit code is 0 and the files are written, with a key that cannot be
      // used as well.
      const auto forced = Vlm(extract);
      EXPECT_EQ(forced.exitCode, 0) << label << "\n" << forced.output;
      EXPECT_NE(forced.output.find("vlm: warning: "), std::string::npos) << forced.output;
      EXPECT_NE(forced.output.find("; extracting all the same"), std::string::npos)
          << forced.output;
      EXPECT_EQ(Read(root() / "out" / "readme.txt"), "hello") << label;
    }
  }

  // The note goes to standard error only.
  const auto quiet = vtest::RunChild(
      "/bin/sh", {"-c", "\"$0\" check \"$1\" 2>/dev/null", vtest::SiblingProgram("vlm"),
                  At("a.vlm")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, "2 files read, 0 faults in 0 files\n");
}

TEST_F(VlmSign, APrivateKeyOpenToOthersIsWarnedAbout) {
  Keygen("k", "512");
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree")}).exitCode, 0);
  const std::string warning = "the private key " + At("k.key") + " is open to others";
  // keygen made the file with mode 600, so this first run shows that a key of the owner's alone
  // brings no warning.
  const auto quiet = Vlm({"sign", At("a.vlm"), "--key", At("k.key")});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("warning"), std::string::npos) << quiet.output;
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read}) {
    // permissions replaces the whole mode by default, so the rounds test 640 and then 604. One
    // read bit for either the group or the others is enough for the warning.
    fs::permissions(At("k.key"), fs::perms::owner_read | fs::perms::owner_write | extra);
    // Both ways of handing vlm a private key are run. Each still signs and exits with 0; the mode
    // of the key is reported and does not stop the work.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"sign", At("a.vlm"), "--key", At("k.key")},
          std::vector<std::string>{"create", At("b.vlm"), At("tree"), "--sign", At("k.key")}}) {
      const auto warned = Vlm(arguments);
      EXPECT_EQ(warned.exitCode, 0) << warned.output;
      EXPECT_NE(warned.output.find(warning), std::string::npos) << arguments[0] << warned.output;
      EXPECT_NE(warned.output.find("chmod 600 " + At("k.key")), std::string::npos)
          << warned.output;
    }
  }
  EXPECT_EQ(Verify("b.vlm", "k").exitCode, 0);
}

TEST_F(VlmSign, SignAnArchiveAppendedToAProgram) {
  Keygen("k", "512");
  ASSERT_EQ(Vlm({"create", At("patch.exe"), At("tree"), "--prefix", At("program.exe"),
                 "--trailer", "--encrypt"})
                .exitCode,
            0);
  // An unusual mode, 750, is set so that the later comparison shows whether signing keeps the
  // file's permissions instead of giving it default ones.
  fs::permissions(At("patch.exe"), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec);
  const std::string before = Read(At("patch.exe"));
  const auto signedIt = Vlm({"sign", At("patch.exe"), "--key", At("k.key")});
  ASSERT_EQ(signedIt.exitCode, 0) << signedIt.output;
  EXPECT_NE(signedIt.output.find("added"), std::string::npos) << signedIt.output;
  const std::string after = Read(At("patch.exe"));
  // The file grows in the middle, so the program is compared from the front and the 24-byte
  // trailer from the back, each with its own file's length.
  EXPECT_EQ(after.substr(0, 1300), before.substr(0, 1300));
  EXPECT_EQ(after.substr(after.size() - 24), before.substr(before.size() - 24));
  EXPECT_EQ(fs::status(At("patch.exe")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(Verify("patch.exe", "k").exitCode, 0);
  // The signature is the archive's last bytes, before the trailer.
  const auto [entry, size] = Entry("patch.exe");
  EXPECT_EQ(entry + size, after.size() - 24);

  // The two files are wrong in turn: the program alone has no archive to sign, and used as a key
  // it is not one.
  EXPECT_EQ(Vlm({"sign", At("program.exe"), "--key", At("k.key")}).exitCode, 1);
  EXPECT_EQ(Vlm({"sign", At("patch.exe"), "--key", At("program.exe")}).exitCode, 1);
}

// A host that vlm sign reads in several pieces of 1 MB: a program of 1.5 MB
// before the archive (so its header lies in the second piece), a stored
// file sized so that the signature entry reaches over the boundary at
// 2 MB, and a trailer. Signing in place and signing by growing must both
// give a signature that verifies, and keep the bytes they do not own.
TEST_F(VlmSign, SignsAHostOfManyPiecesAcrossTheirBoundaries) {
  Keygen("first", "512");
  Keygen("large", "2048");
  // 3 << 19 is 1572864, one and a half pieces of 1 MB, and 2 << 20 is 2097152, the end of the
  // second piece.
  constexpr uint32_t kProgram = 3u << 19;
  constexpr uint32_t kBoundary = 2u << 20;
  Write(root() / "program.exe", std::string(kProgram, 'M'));
  const auto create = [&](size_t size) {
    Write(root() / "big" / "a.bin", std::string(size, 'a'));
    const auto made = Vlm({"create", At("patch.exe"), At("big"), "--prefix", At("program.exe"),
                           "--trailer", "--sign", At("first.key")});
    EXPECT_EQ(made.exitCode, 0) << made.output;
  };
  // The first build only measures: it tells where the signature entry falls when the file has
  // 300000 bytes.
  create(300000);
  // The entry moves as the file grows; its 72 bytes then hold the boundary.
  const uint32_t first = Entry("patch.exe").first;
  // The file is stored uncompressed, so each byte added moves the entry by one. Adding the
  // distance to kBoundary - 30 puts the entry at 2097122, with 30 bytes before the boundary and 42
  // after it.
  create(300000 + (kBoundary - 30) - first);
  const auto [entry, size] = Entry("patch.exe");
  ASSERT_EQ(size, 72u);
  // These two checks guard the setup: if the layout changes and the entry no longer spans the
  // boundary, the test stops here instead of passing without testing anything.
  ASSERT_LT(entry, kBoundary);
  ASSERT_GT(entry + size, kBoundary);
  const std::string before = Read(At("patch.exe"));

  const auto inPlace = Vlm({"sign", At("patch.exe"), "--key", At("first.key")});
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.output;
  EXPECT_NE(inPlace.output.find("in place"), std::string::npos) << inPlace.output;
  const std::string resigned = Read(At("patch.exe"));
  ASSERT_EQ(resigned.size(), before.size());
  // Signing the same digest again with the same key gives the same bytes, so the whole file must
  // be unchanged. A piece put back in the wrong place, or an entry not counted as zeros across the
  // boundary, would show.
  EXPECT_EQ(resigned, before) << "the same key signs the same bytes alike";
  EXPECT_EQ(Verify("patch.exe", "first").exitCode, 0);

  const auto grown = Vlm({"sign", At("patch.exe"), "--key", At("large.key")});
  ASSERT_EQ(grown.exitCode, 0) << grown.output;
  EXPECT_NE(grown.output.find("replaced"), std::string::npos) << grown.output;
  const std::string after = Read(At("patch.exe"));
  EXPECT_EQ(after.substr(0, kProgram), before.substr(0, kProgram));
  EXPECT_EQ(after.substr(after.size() - 24), before.substr(before.size() - 24));
  // The entry grows from 72 to 264 bytes, so this run takes the other way through vlm sign, where
  // the archive is written anew between the program and the trailer.
  EXPECT_EQ(Entry("patch.exe").second, 8u + 256u);
  EXPECT_EQ(Verify("patch.exe", "large").exitCode, 0);
  const auto extracted = Vlm({"extract", At("patch.exe"), "-o", At("out")});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  // The same sum as in the second build, so the file must come out at its full length after the
  // archive has grown.
  EXPECT_EQ(Read(root() / "out" / "a.bin").size(), 300000 + (kBoundary - 30) - first);
}

}  // namespace
