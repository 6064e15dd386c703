// vlm on a patch signed with a code-signing certificate after bundling, as
// the signer leaves it (its padding, its certificate table, the security
// directory; signed_image.h): verify, list, info, check and plan read it;
// sign refuses it and changes nothing; once the signature is removed, sign
// works again and drops the signer's padding; bundle refuses a runner that
// is signed itself. Under Wine the real signer's patches are run
// (tests/patch/signed_patch_wine.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signed_image.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Write;

class VlmCodeSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(root() / "tree" / "Prepatch.lst", "extract readme.txt\r\n");
    Write(root() / "tree" / "readme.txt", "read me\r\n");
    const std::vector<uint8_t> head = vimagetest::MakeImageHead(head_);
    Write(root() / "runner.exe", std::string(head.begin(), head.end()) + std::string(700, 'R'));
    fs::create_directories(root() / "install");
    ASSERT_EQ(Vlm({"keygen", "--bits", "512", "-o", At("k")}).exitCode, 0);
    ASSERT_EQ(Vlm({"keygen", "--bits", "1024", "-o", At("k1024")}).exitCode, 0);
    const auto created = Vlm({"create", At("patch.vlm"), At("tree"), "--sign", At("k.key")});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    const auto bundled = Vlm({"bundle", At("runner.exe"), At("patch.vlm"), "-o", At("patch.exe")});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.output;
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  vtest::ChildResult Vlm(const std::vector<std::string>& arguments) {
    return vtest::RunChild(vtest::SiblingProgram("vlm"), arguments,
                           {{"VELLUM_REGISTRY", At("registry.sqlite")}});
  }
  std::vector<uint8_t> Bytes(const std::string& name) {
    const std::string text = Read(root() / name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    Write(root() / name, std::string(bytes.begin(), bytes.end()));
  }
  // The commands that only read the patch, each as its user runs it.
  void ExpectReadable(const std::string& patch, const std::string& key, const std::string& label) {
    const auto verify = Vlm({"verify", At(patch), "--pub", At(key + ".pub")});
    EXPECT_EQ(verify.exitCode, 0) << label << ": " << verify.output;
    const auto list = Vlm({"list", At(patch)});
    EXPECT_EQ(list.exitCode, 0) << label << ": " << list.output;
    EXPECT_NE(list.output.find("readme.txt"), std::string::npos) << label << ": " << list.output;
    const auto check = Vlm({"check", At(patch), "--pub", At(key + ".pub")});
    EXPECT_EQ(check.exitCode, 0) << label << ": " << check.output;
    const auto plan =
        Vlm({"plan", At(patch), "--pub", At(key + ".pub"), "--install", At("install")});
    EXPECT_EQ(plan.exitCode, 0) << label << ": " << plan.output;
    EXPECT_NE(plan.output.find("signature: code 5: valid"), std::string::npos)
        << label << ": " << plan.output;
    EXPECT_NE(plan.output.find("writes "), std::string::npos) << label << ": " << plan.output;
  }

  vimagetest::ImageHead head_;
  vtest::TempDir folder_;
};

TEST_F(VlmCodeSigned, ReadAsItWasBeforeTheSigning) {
  std::vector<uint8_t> patch = Bytes("patch.exe");
  const size_t archiveEnd = patch.size();
  const uint32_t table = vimagetest::SignImage(patch, head_, 1480);
  ASSERT_NE(table, archiveEnd) << "the archive must end off the 8-byte grid";
  Put("signed.exe", patch);
  ExpectReadable("signed.exe", "k", "signed");
  const auto info = Vlm({"info", At("signed.exe")});
  EXPECT_NE(info.output.find("padding            " + std::to_string(table - archiveEnd) +
                             " zero bytes"),
            std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("code signature     a certificate table at " +
                             std::to_string(table) + " (1480 bytes)"),
            std::string::npos)
      << info.output;
}

TEST_F(VlmCodeSigned, SignRefusesACodeSignedPatchAndSignsItOnceThatSignatureIsRemoved) {
  std::vector<uint8_t> patch = Bytes("patch.exe");
  const size_t archiveEnd = patch.size();
  const uint32_t table = vimagetest::SignImage(patch, head_, 1480);
  Put("signed.exe", patch);
  const auto refused = Vlm({"sign", At("signed.exe"), "--key", At("k1024.key")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("signed with a code-signing certificate"), std::string::npos)
      << refused.output;
  EXPECT_EQ(Bytes("signed.exe"), patch) << "sign changed a code-signed patch";

  // Without the code signature, the padding alone follows the archive: a
  // key of another size moves the entry to the archive's new end, and the
  // padding, which served the old end, goes.
  vimagetest::UnsignImage(patch, head_, table);
  Put("unsigned.exe", patch);
  ExpectReadable("unsigned.exe", "k", "signature removed");
  const auto resigned = Vlm({"sign", At("unsigned.exe"), "--key", At("k1024.key")});
  ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
  ExpectReadable("unsigned.exe", "k1024", "signed anew");
  const auto info = Vlm({"info", At("unsigned.exe")});
  EXPECT_EQ(info.output.find("padding"), std::string::npos) << info.output;
  const std::vector<uint8_t> after = Bytes("unsigned.exe");
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 512),
            std::vector<uint8_t>(patch.begin(), patch.begin() + 512));
  EXPECT_GT(after.size(), archiveEnd);
}

TEST_F(VlmCodeSigned, BundleRefusesARunnerThatIsSignedItself) {
  std::vector<uint8_t> runner = Bytes("runner.exe");
  vimagetest::SignImage(runner, head_, 600);
  Put("signed-runner.exe", runner);
  const auto bundled =
      Vlm({"bundle", At("signed-runner.exe"), At("patch.vlm"), "-o", At("late.exe")});
  EXPECT_EQ(bundled.exitCode, 1);
  EXPECT_NE(bundled.output.find("signed-runner.exe: the runner is signed with a code-signing "
                                "certificate"),
            std::string::npos)
      << bundled.output;
  EXPECT_FALSE(fs::exists(root() / "late.exe"));
}

}  // namespace
