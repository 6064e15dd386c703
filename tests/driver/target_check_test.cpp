// The one decision on what stands in a target's way (CheckTarget), which
// the runner and vlm plan share: links on the path below the install
// folder and at the target, a folder or a read-only file there, a path too
// long for the replacement's temporary file. Natively and under Wine, whose
// links are Unix links: a link to a folder shows as a reparse point, a link
// to a file as the plain file it leads to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_table.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vpatch::LineDrop;
using vpatch::TargetUse;

// CASE/install holds plain files, a folder, a read-only file and three
// links out of it, into CASE/outside; CASE/linked is a link to the install
// folder (the user's own choice of folder).
class TargetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"install/sub", "install/Data", "outside"}) {
      fs::create_directories(Path(name));
    }
    for (const char* name : {"install/plain.txt", "install/sub/inner.txt", "install/locked.txt",
                             "outside/victim.txt", "outside/tool.exe", "outside/old.txt"}) {
      std::ofstream(Path(name)) << name;
    }
    fs::permissions(Path("install/locked.txt"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const auto& [link, target] : kLinks) {
      ASSERT_TRUE(vtest::MakeSymbolicLink(target, Path(link))) << link;
    }
  }
  void TearDown() override {
    for (const auto& [link, target] : kLinks) vtest::RemoveSymbolicLink(Path(link));
    fs::permissions(Path("install/locked.txt"), fs::perms::owner_write, fs::perm_options::add);
  }

  std::string Path(const std::string& relative) const {
    return (fs::path(dir_.path()) / fs::path(relative).make_preferred()).string();
  }
  // The decision on `name` in the install folder `install` (a folder of
  // the case).
  LineDrop Check(const std::string& install, const std::string& name, TargetUse use) const {
    const std::string folder = Path(install);
    return vpatch::CheckTarget(folder.c_str(), (folder + "\\" + name).c_str(), use);
  }

  static constexpr std::pair<const char*, const char*> kLinks[] = {
      {"install/out", "../outside"},
      {"install/victim.txt", "../outside/victim.txt"},
      {"install/tool.exe", "../outside/tool.exe"},
      {"linked", "install"},
  };
  vtest::TempDir dir_;
};

TEST_F(TargetCheck, ALinkBelowTheInstallFolderOrAtTheTargetRefusesTheLine) {
  const struct {
    const char* name;
    TargetUse use;
    LineDrop drop;
  } cases[] = {
      {"plain.txt", TargetUse::kDelete, LineDrop::kNone},
      {"Plain.TXT", TargetUse::kWrite, LineDrop::kNone},
      {"missing.txt", TargetUse::kWrite, LineDrop::kNone},
      {"missing\\x.txt", TargetUse::kWrite, LineDrop::kNone},
      {"sub\\inner.txt", TargetUse::kDelete, LineDrop::kNone},
      {"sub\\..\\plain.txt", TargetUse::kWrite, LineDrop::kNone},
      // Beside the install folder, where ".." leads without a link.
      {"..\\outside\\old.txt", TargetUse::kDelete, LineDrop::kNone},
      // A link to a folder: in the middle, at the target, before "..".
      {"out\\old.txt", TargetUse::kDelete, LineDrop::kThroughLink},
      {"out\\new.txt", TargetUse::kWrite, LineDrop::kThroughLink},
      {"OUT\\old.txt", TargetUse::kWrite, LineDrop::kThroughLink},
      {"out", TargetUse::kDelete, LineDrop::kThroughLink},
      {"out\\", TargetUse::kWrite, LineDrop::kThroughLink},
      {"out\\..\\plain.txt", TargetUse::kWrite, LineDrop::kThroughLink},
      {"sub\\..\\out\\old.txt", TargetUse::kDelete, LineDrop::kThroughLink},
      // A link to a file at the target, as written or in another case or
      // with a trailing dot, which the system drops.
      {"victim.txt", TargetUse::kDelete, LineDrop::kThroughLink},
      {"victim.txt", TargetUse::kWrite, LineDrop::kThroughLink},
      {"VICTIM.TXT.", TargetUse::kDelete, LineDrop::kThroughLink},
      {"tool.exe", TargetUse::kStart, LineDrop::kThroughLink},
      {"sub\\..\\tool.exe", TargetUse::kStart, LineDrop::kThroughLink},
      // What else is in the way of a delete or a write, not of a start.
      {"Data", TargetUse::kDelete, LineDrop::kFolderThere},
      {"sub", TargetUse::kWrite, LineDrop::kFolderThere},
      {"Data", TargetUse::kStart, LineDrop::kNone},
      {"locked.txt", TargetUse::kWrite, LineDrop::kReadOnlyThere},
      {"locked.txt", TargetUse::kDelete, LineDrop::kReadOnlyThere},
      {"locked.txt", TargetUse::kStart, LineDrop::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(vpatch::LineDropText(c.drop), vpatch::LineDropText(Check("install", c.name, c.use)))
        << c.name << " " << static_cast<int>(c.use);
  }
}

// The folder words: a link at the folder or on the way to it refuses the
// line like any other; a file in the folder's place refuses it; a folder
// there is no refusal (makedir has nothing to do, removedir may go on).
TEST_F(TargetCheck, AFolderIsMadeOrRemovedOnlyWhereNoLinkOrFileIsInTheWay) {
  const struct {
    const char* name;
    TargetUse use;
    LineDrop drop;
  } cases[] = {
      {"new", TargetUse::kMakeFolder, LineDrop::kNone},
      {"sub\\new\\", TargetUse::kMakeFolder, LineDrop::kNone},
      {"Data", TargetUse::kMakeFolder, LineDrop::kNone},
      {"DATA\\", TargetUse::kRemoveFolder, LineDrop::kNone},
      {"missing", TargetUse::kRemoveFolder, LineDrop::kNone},
      {"plain.txt", TargetUse::kMakeFolder, LineDrop::kFileThere},
      {"locked.txt", TargetUse::kMakeFolder, LineDrop::kFileThere},
      {"plain.txt", TargetUse::kRemoveFolder, LineDrop::kFileNotFolder},
      {"out", TargetUse::kMakeFolder, LineDrop::kThroughLink},
      {"out", TargetUse::kRemoveFolder, LineDrop::kThroughLink},
      {"out\\", TargetUse::kRemoveFolder, LineDrop::kThroughLink},
      {"out\\new", TargetUse::kMakeFolder, LineDrop::kThroughLink},
      {"victim.txt", TargetUse::kRemoveFolder, LineDrop::kThroughLink},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(vpatch::LineDropText(c.drop), vpatch::LineDropText(Check("install", c.name, c.use)))
        << c.name << " " << static_cast<int>(c.use);
  }
  EXPECT_EQ(LineDrop::kNone, Check("linked", "sub", TargetUse::kRemoveFolder));
}

TEST_F(TargetCheck, TheInstallFolderItselfMayBeALink) {
  EXPECT_EQ(LineDrop::kNone, Check("linked", "plain.txt", TargetUse::kDelete));
  EXPECT_EQ(LineDrop::kNone, Check("linked", "sub\\inner.txt", TargetUse::kWrite));
  EXPECT_EQ(LineDrop::kNone, Check("linked", "missing.txt", TargetUse::kWrite));
  EXPECT_EQ(LineDrop::kThroughLink, Check("linked", "out\\old.txt", TargetUse::kDelete));
  EXPECT_EQ(LineDrop::kThroughLink, Check("linked", "victim.txt", TargetUse::kDelete));
  EXPECT_EQ(LineDrop::kReadOnlyThere, Check("linked", "locked.txt", TargetUse::kWrite));
}

// The replacement's temporary file lies in the target's folder: a folder
// path that leaves no room for its name refuses a write, not a delete.
TEST_F(TargetCheck, AWriteWhoseTemporaryNameDoesNotFitIsRefused) {
  const size_t install = Path("install").size();
  // install + "\" + folder + "\" + "a.txt" fits; the temporary name (17
  // characters) in that folder does not.
  const std::string name = std::string(MAX_PATH - 19 - install, 'f') + "\\a.txt";
  ASSERT_LT(install + 1 + name.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(LineDrop::kReplaceTooLong, Check("install", name, TargetUse::kWrite));
  EXPECT_EQ(LineDrop::kNone, Check("install", name, TargetUse::kDelete));
  EXPECT_EQ(LineDrop::kNone, Check("install", name.substr(1), TargetUse::kWrite));
}

}  // namespace
