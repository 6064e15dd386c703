// vlm bundle: the runner, padding to 512 bytes, the archive; the patch opens
// as an archive at the padded offset; runners that already carry an archive
// and inputs that are no archive are refused and leave the output alone.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vapi.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

// Each test gets a fresh folder with a one-file archive in it. The archive's bytes are kept in
// archive_, so a test can compare them with what bundling wrote.
class VlmBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(root() / "Prepatch.lst", "execute setup.exe\r\n");
    const auto created = Vlm({"create", At("patch.vlm"), At("Prepatch.lst")});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // archive.
    ASSERT_EQ(created.exitCode, 0) << created.output;
    archive_ = Read(root() / "patch.vlm");
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  // The list read back from the patch's archive, or "" when it does not open.
  std::string ListIn(const std::string& patch) {
    std::string name = patch;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    HANDLE archive = nullptr;
    if (!VFileOpenArchive(name.c_str(), 0, 0, &archive)) return "";
    HANDLE file = nullptr;
    std::string text;
    if (VFileOpenFile(archive, "Prepatch.lst", 0, &file)) {
      text.resize(VFileGetFileSize(file, nullptr));
      // The text was already resized to the file's length, so a failed read has to clear it or the
      // caller would get a string of zero bytes.
      if (!VFileReadFile(file, &text[0], static_cast<uint32_t>(text.size()), nullptr, nullptr)) text.clear();
      VFileCloseFile(file);
    }
    VFileCloseArchive(archive);
    return text;
  }

  vtest::TempDir folder_;
  std::string archive_;
};

TEST_F(VlmBundle, TheArchiveFollowsTheRunnerAtTheNextMultipleOf512) {
  // The sizes lie on both sides of the boundary: 1 and 511 are padded to 512, 512 and 4096 need no
  // padding, and 1000 goes to 1024.
  for (size_t runnerSize : {1u, 511u, 512u, 1000u, 4096u}) {
    const std::string runner(runnerSize, 'R');
    Write(root() / "runner", runner);
    fs::permissions(root() / "runner", fs::perms::owner_all);
    const auto bundled = Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", At("patch")});
    ASSERT_EQ(bundled.exitCode, 0) << runnerSize << ": " << bundled.output;
    // Rounds up to a multiple of 512: for 1000, 1511 / 512 is 2, so the archive starts at 1024
    // after 24 zero bytes.
    const size_t start = (runnerSize + 511) / 512 * 512;
    // Comparing the whole file also shows that the padding is zeros, that the archive is unchanged
    // and that nothing follows it.
    EXPECT_EQ(runner + std::string(start - runnerSize, '\0') + archive_, Read(root() / "patch"))
        << runnerSize;
    EXPECT_EQ("execute setup.exe\r\n", ListIn(At("patch"))) << runnerSize;
    // The output must take over the runner's permissions, execution by its owner included, or the
    // patch could not be started natively.
    EXPECT_EQ(fs::perms::owner_all, fs::status(root() / "patch").permissions() & fs::perms::all);
  }
}

// The digest counts from the archive's first byte: bundling keeps the
// signature valid.
TEST_F(VlmBundle, ASignedArchiveStaysSignedBehindTheRunner) {
  ASSERT_EQ(0, Vlm({"keygen", "--bits", "512", "-o", At("key")}).exitCode);
  ASSERT_EQ(0, Vlm({"create", At("signed.vlm"), At("Prepatch.lst"), "--sign", At("key.key")}).exitCode);
  // 1500 is no multiple of 512, so the archive lands at 1536, behind 36 bytes of padding, and the
  // signature is checked at an offset other than 0.
  Write(root() / "runner", std::string(1500, 'R'));
  ASSERT_EQ(0, Vlm({"bundle", At("runner"), At("signed.vlm"), "-o", At("patch")}).exitCode);
  const auto verified = Vlm({"verify", At("patch"), "--pub", At("key.pub")});
  EXPECT_EQ(0, verified.exitCode) << verified.output;
}

TEST_F(VlmBundle, RefusalsLeaveTheOutputAsItWas) {
  Write(root() / "runner", std::string(700, 'R'));
  // This bundle serves two cases below: as a runner it already has an archive, and as an archive
  // it is refused because it begins with a runner.
  ASSERT_EQ(0, Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", At("once")}).exitCode);
  // The known content shows whether a refused run touched the output; the same file is used for
  // every case.
  Write(root() / "output", "kept");
  Write(root() / "not-archive", std::string(2000, 'x'));
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{At("once"), At("patch.vlm")}, "already carries an archive"},
      {{At("runner"), At("once")}, "not a whole archive"},
      {{At("runner"), At("not-archive")}, "not a whole archive"},
      {{At("runner"), At("missing.vlm")}, "cannot be read"},
      {{At("missing"), At("patch.vlm")}, "cannot be read"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"bundle"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"-o", At("output")});
    const auto result = Vlm(arguments);
    EXPECT_EQ(1, result.exitCode) << c.message;
    EXPECT_NE(std::string::npos, result.output.find(c.message)) << result.output;
    EXPECT_EQ("kept", Read(root() / "output")) << c.message;
  }
  // Leaving out -o is a mistake in the command line and ends with 2, where the refused inputs
  // above end with 1.
  const auto usage = Vlm({"bundle", At("runner"), At("patch.vlm")});
  EXPECT_EQ(2, usage.exitCode) << usage.output;
}

}  // namespace
