// Bad archive and file handles are refused with 6 by every entry that takes
// one, without a read through them: null, INVALID_HANDLE_VALUE, an OS file
// handle, the other kind of handle, closed records, a pointer into a block
// and a random number, with "Protect Memory" off and on (under it a closed
// record's pages are gone and a read past a small block faults). The calls
// run in a child process that reads the option at its first allocation.
#include <gtest/gtest.h>

#include <string>

#include "archive_fixture.h"

namespace {

class HandleChecks : public ::testing::Test {
 protected:
  vtest::ChildResult Run(const std::vector<std::string>& arguments) {
    return vtest::RunChild(child_, arguments, environment_);
  }

  // Runs the table with "Protect Memory" = `protect` and checks its lines.
  void ExpectEveryBadHandleRefused(const std::string& protect) {
    vfixture::Save(folder_.File("a.vlm"), vfixture::Build({vfixture::File("x.txt", "xyz")}));
    const std::string path = vfixture::WindowsPath(folder_.File("a.vlm"));

    const vtest::ChildResult written = Run({"options", protect});
    ASSERT_EQ(0, written.exitCode) << written.output;
    const vtest::ChildResult result = Run({"table", path});
    const vtest::ChildResult reset = Run({"options", "0"});
    EXPECT_EQ(0, reset.exitCode) << reset.output;

    const std::string& out = result.output;
    EXPECT_EQ(0, result.exitCode) << out;
    EXPECT_NE(out.find("protect memory: " + protect + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    for (const char* line : {"VFileCloseArchive / closed archive kept by a file: ok\n",
                             "VFileOpenFile / OS handle: ok\n",
                             "VFileGetFileSize / OS handle: ok\n",
                             "VFileCloseFile / closed file: ok\n",
                             "VFileReadFile / pointer into a block: ok\n",
                             "VFileReadFile overlapped / random number: ok\n",
                             "after: ok\n"}) {
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
  }

  vtest::TempDir folder_;
  std::string child_ = vtest::SiblingProgram("handle_child");
  // Natively a private settings database. Under Wine the options live in the
  // prefix's machine-wide registry, so this program runs alone.
  vtest::Environment environment_ = {{"VELLUM_REGISTRY", folder_.File("settings.sqlite")}};
};

TEST_F(HandleChecks, EveryEntryRefusesEveryBadHandleWithSix) { ExpectEveryBadHandleRefused("0"); }

TEST_F(HandleChecks, EveryEntryRefusesEveryBadHandleWithSixUnderProtectMemory) {
  ExpectEveryBadHandleRefused("1");
}

}  // namespace
