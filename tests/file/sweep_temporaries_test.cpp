// VFileSweepTemporaries: what a replacement left behind goes, and nothing
// else. The names the replacement writes are the names the sweep takes (one
// definition, temporary_name.h); a near name, a folder, a read-only file or
// a link of that name is kept; so is a temporary file that its writer, in
// this process or another, still holds open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/temporary_name.h"
#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Contents(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Native() { return vtest::ProgramSuffix()[0] == '\0'; }

struct Swept {
  BOOL ok;
  uint32_t removed;
  DWORD code;
};

Swept Sweep(const std::string& folder) {
  uint32_t removed = 99;
  SetLastError(0);
  const BOOL ok = VFileSweepTemporaries(folder.c_str(), &removed);
  return Swept{ok, removed, ok ? 0u : GetLastError()};
}

TEST(TemporaryName, IsTheLayoutTheSweepKnows) {
  char name[kTemporaryNameLength + 1];
  TemporaryName(0x2Au, 0x10007u, name);  // only the count's low 16 bits
  EXPECT_STREQ(name, "~0000002A0007.tmp");
  TemporaryName(0xFEDCBA98u, 0xFFFFu, name);
  EXPECT_STREQ(name, "~FEDCBA98FFFF.tmp");
  EXPECT_TRUE(IsTemporaryName(name));
  NextTemporaryName(name);
  EXPECT_TRUE(IsTemporaryName(name)) << name;
  char own[kTemporaryNameLength + 1];
  TemporaryName(static_cast<uint32_t>(GetCurrentProcessId()), 0, own);
  EXPECT_EQ(std::string(name, 9), std::string(own, 9)) << "the process id";
  for (const char* nearName : {"~1234.tmp", "~0000000A0001.TMP.bak", "~0000000a0001.tmp",
                           "~0000000A0001.TMP", "~0000000A00011.tmp", "~0000000A001.tmp",
                           "x~0000000A0001.tmp", "~0000000G0001.tmp", "~0000000A0001.tmp ",
                           "~0000000A0001.tm", "0000000A0001.tmp", "", "~"}) {
    EXPECT_FALSE(IsTemporaryName(nearName)) << nearName;
  }
  EXPECT_FALSE(IsTemporaryName(nullptr));
}

// A source that, while the replacement writes, notes the names beside the
// target: the temporary file among them.
struct Watcher {
  std::string folder;
  std::vector<std::string> seen;
  bool handed = false;
};

BOOL WatchingSource(void* context, const uint8_t** bytes, uint32_t* count) {
  Watcher& watcher = *static_cast<Watcher*>(context);
  static const char kText[] = "new";
  *bytes = reinterpret_cast<const uint8_t*>(kText);
  *count = watcher.handed ? 0 : 3;
  if (watcher.handed) watcher.seen = Names(watcher.folder);
  watcher.handed = true;
  return TRUE;
}

TEST(SweepTemporaries, TakesWhatTheReplacementWritesAndKeepsEverythingElse) {
  vtest::TempDir dir;
  // The name of a real temporary file, taken while it is written.
  Watcher watcher{dir.path()};
  ASSERT_TRUE(VFileReplaceFile(dir.File("target.bin").c_str(), WatchingSource, &watcher, nullptr));
  ASSERT_EQ(watcher.seen.size(), 1u) << "the temporary file, the target not yet there";
  const std::string written = watcher.seen[0];
  EXPECT_TRUE(IsTemporaryName(written.c_str())) << written;

  // Leftovers: that very name, and one of another process.
  Put(dir.File(written), "left by a run that was killed");
  Put(dir.File("~0000002A0007.tmp"), "left");
  const std::vector<std::string> nearNames = {"~1234.tmp", "~0000000A0001.TMP.bak",
                                         "~0000000a0001.tmp", "~0000000A00011.tmp",
                                         "a~0000000A0001.tmp"};
  for (const std::string& name : nearNames) Put(dir.File(name), "a user's file");
  fs::create_directory(dir.File("~0000000A0002.tmp"));
  Put(dir.File("~0000000A0002.tmp") + "/~0000000A0003.tmp", "below: not looked at");
  Put(dir.File("~0000000A0004.tmp"), "read-only");
  fs::permissions(dir.File("~0000000A0004.tmp"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::vector<std::string> kept = nearNames;
  kept.insert(kept.end(), {"target.bin", "~0000000A0002.tmp", "~0000000A0004.tmp"});
  // A link of a temporary name, to a file and to a folder: neither the link
  // nor what it leads to goes. (Under Wine a link made on the host is seen
  // as the file it leads to, so this is checked natively.)
  if (Native()) {
    fs::create_directory(dir.File("elsewhere"));
    Put(dir.File("elsewhere") + "/victim.txt", "victim");
    fs::create_symlink(dir.File("elsewhere") + "/victim.txt", dir.File("~0000000A0005.tmp"));
    fs::create_directory_symlink(dir.File("elsewhere"), dir.File("~0000000A0006.tmp"));
    fs::create_symlink(dir.File("nowhere"), dir.File("~0000000A0007.tmp"));
    kept.insert(kept.end(), {"elsewhere", "~0000000A0005.tmp", "~0000000A0006.tmp",
                             "~0000000A0007.tmp"});
  }
  std::sort(kept.begin(), kept.end());

  const Swept swept = Sweep(dir.path());
  EXPECT_TRUE(swept.ok) << swept.code;
  EXPECT_EQ(swept.removed, 2u);
  EXPECT_EQ(Names(dir.path()), kept);
  EXPECT_EQ(Contents(dir.File("~1234.tmp")), "a user's file");
  EXPECT_EQ(Contents(dir.File("~0000000A0002.tmp") + "/~0000000A0003.tmp"), "below: not looked at");
  if (Native()) {
    EXPECT_EQ(Contents(dir.File("elsewhere") + "/victim.txt"), "victim");
  }

  // Nothing left to take; a folder given with its separator is the same.
  EXPECT_EQ(Sweep(dir.path()).removed, 0u);
  Put(dir.File("~0000002A0008.tmp"), "left");
  EXPECT_EQ(Sweep(dir.File("")).removed, 1u);
  fs::permissions(dir.File("~0000000A0004.tmp"), fs::perms::owner_write, fs::perm_options::add);
}

TEST(SweepTemporaries, KeepsATemporaryFileThisProcessHoldsOpen) {
  vtest::TempDir dir;
  const std::string held = dir.File("~0000002A0009.tmp");
  HANDLE file = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const Swept swept = Sweep(dir.path());
  EXPECT_TRUE(swept.ok) << "a file that cannot be deleted is no failure of the sweep";
  EXPECT_EQ(swept.removed, 0u);
  EXPECT_TRUE(fs::exists(held));
  CloseHandle(file);
  EXPECT_EQ(Sweep(dir.path()).removed, 1u);
}

TEST(SweepTemporaries, ALeftoverOfAnEndedProcessGoesAndALiveWritersFileStays) {
  vtest::TempDir dir;
  const std::string child = vtest::SiblingProgram("temporary_child");
  Put(dir.File("target.bin"), "old");
  const vtest::ChildResult left = vtest::RunChild(child, {"leave", dir.File("target.bin")});
  ASSERT_TRUE(left.started);
  ASSERT_EQ(Names(dir.path()).size(), 2u) << left.output;
  EXPECT_EQ(Contents(dir.File("target.bin")), "old");

  // Another process writes the target again and holds its temporary file
  // while a third sweeps the folder: only the ended one's file goes.
  const std::vector<vtest::ChildResult> runs = vtest::RunChildren(
      child, {{"hold", dir.File("target.bin"), dir.File("ready"), dir.File("release")},
              {"sweep", dir.path(), dir.File("ready"), dir.File("release")}});
  EXPECT_EQ(runs[0].output, "replaced 1\n");
  EXPECT_EQ(runs[1].output, "swept 1 removed 1\n");
  EXPECT_EQ(Contents(dir.File("target.bin")), "the first piece");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"ready", "release", "target.bin"}));
}

TEST(SweepTemporaries, ChecksItsArgumentsAndTheFolder) {
  vtest::TempDir dir;
  uint32_t removed = 5;
  SetLastError(0);
  EXPECT_FALSE(VFileSweepTemporaries(nullptr, &removed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(Sweep("").code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const Swept missing = Sweep(dir.File("missing"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.code, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Room for a temporary name behind the folder, or nothing is looked at.
  const std::string deep = dir.File(std::string(MAX_PATH - dir.path().size() - 12, 'd'));
  EXPECT_EQ(Sweep(deep).code, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // The count is optional; an empty folder is swept.
  Put(dir.File("~0000002A000A.tmp"), "left");
  EXPECT_TRUE(VFileSweepTemporaries(dir.path().c_str(), nullptr));
  EXPECT_TRUE(Names(dir.path()).empty());
  EXPECT_EQ(Sweep(dir.path()).removed, 0u);
}

}  // namespace
