// Patches of generated release pairs: random trees of files (empty ones,
// names with blanks and mixed case, in sub-folders), then a next release
// with files added, removed, changed, renamed and moved between folders,
// and folders added (nested, empty or not), removed with what they hold and
// renamed in case only. Every such pair, patched with vlm patch and run on
// a copy of OLD, leaves a tree byte-equal to NEW, folders included. Pairs
// with something the runner cannot do (a folder with a DOS device name or a
// trailing dot, a name with a leading blank) get no patch, and vlm diff
// names each offending path.
#include <gtest/gtest.h>

#include <set>

#include "patch_support.h"
#include "release_generator.h"

namespace {

namespace fs = std::filesystem;
using patchtest::Tree;
using patchtest::Generator;

class ReleasePairs : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return folder_.File(name); }
  vtest::ChildResult Patch(const std::string& output) {
    return vlmtest::Vlm({"patch", At("old"), At("new"), "--runner",
                         vtest::SiblingProgram("vpatch_test512"), "--sign",
                         patchtest::TestKey(".key"), "-o", At(output)});
  }
  void Fresh() {
    for (const char* name : {"old", "new", "install", "patch"}) fs::remove_all(At(name));
  }
  vtest::TempDir folder_;
};

// What a pair does with its folders: how many are added, removed, and
// renamed in case only.
struct FolderChanges {
  size_t added = 0, removed = 0, recased = 0;
};
FolderChanges ChangesOf(const Tree& old, const Tree& next) {
  const std::set<std::string> before = Generator::Folders(old), after = Generator::Folders(next);
  FolderChanges changes;
  for (const std::string& folder : after) {
    if (before.count(folder) != 0) continue;
    ++changes.added;
    for (const std::string& gone : before) {
      if (after.count(gone) == 0 && Generator::SameWithoutCase(gone, folder)) ++changes.recased;
    }
  }
  for (const std::string& folder : before) changes.removed += after.count(folder) == 0 ? 1 : 0;
  return changes;
}

// Changed files are mostly edits, which the patch carries as deltas; a
// second run of the same patch finds every file new and changes nothing.
TEST_F(ReleasePairs, EveryPairTheRunnerCanCarryEndsEqualToNew) {
  FolderChanges all;
  size_t deltas = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fresh();
    Generator generator(seed);
    const Tree old = generator.Release();
    const Tree next = generator.Next(old);
    const FolderChanges changes = ChangesOf(old, next);
    all.added += changes.added;
    all.removed += changes.removed;
    all.recased += changes.recased;
    patchtest::WriteTree(At("old"), old);
    patchtest::WriteTree(At("new"), next);
    const auto made = Patch("patch");
    ASSERT_EQ(0, made.exitCode) << made.output;
    fs::copy(At("old"), At("install"), fs::copy_options::recursive);
    const auto run = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(patchtest::WithFolders(next), patchtest::ReadTree(At("install")));
    const size_t as = made.output.find(" as deltas)");
    const size_t open = made.output.rfind('(', as);
    ASSERT_NE(std::string::npos, as) << made.output;
    const size_t count = std::stoul(made.output.substr(open + 1, as - open - 1));
    deltas += count;
    if (count == 0) continue;
    const auto again = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_EQ(patchtest::WithFolders(next), patchtest::ReadTree(At("install")));
  }
  EXPECT_GT(deltas, 5u);
  // The pairs change folders every way the generator knows.
  EXPECT_GT(all.added - all.recased, 0u);
  EXPECT_GT(all.removed - all.recased, 0u);
  EXPECT_GT(all.recased, 0u);
}

TEST_F(ReleasePairs, PairsItCannotCarryAreNamedPathByPath) {
  for (uint32_t seed = 100; seed < 110; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fresh();
    Generator generator(seed);
    const Tree old = generator.Release();
    Tree next = generator.Next(old);
    std::vector<std::string> offending;
    if (generator.Below(2) == 0) {
      // A folder with a device name, and what it would hold with it.
      const std::string folder = "Lpt1.dir" + std::to_string(seed) + "/";
      next[folder + "file.txt"] = "new";
      offending.insert(offending.end(), {folder, folder + "file.txt"});
    }
    if (generator.Below(2) == 0 || offending.empty()) {
      next["Ends In Dot " + std::to_string(seed) + "./"] = "";
      offending.push_back("Ends In Dot " + std::to_string(seed) + "./");
    }
    if (generator.Below(2) == 0) {
      next[" leading.txt"] = "blank";
      offending.push_back(" leading.txt");
    }
    patchtest::WriteTree(At("old"), old);
    patchtest::WriteTree(At("new"), next);
    const auto made = Patch("patch");
    EXPECT_NE(0, made.exitCode);
    for (const std::string& path : offending) {
      EXPECT_NE(std::string::npos, made.output.find("cannot patch: " + path + ":")) << path << "\n"
                                                                                    << made.output;
    }
    EXPECT_FALSE(fs::exists(At("patch")));
  }
}

}  // namespace
