// Patches of generated release pairs: random trees of files (empty ones,
// names with blanks and mixed case, in sub-folders), then a next release
// with files added, removed, changed, renamed and moved between folders
// both have. Every such pair, patched with vlm patch and run on a copy of
// OLD, leaves a tree byte-equal to NEW. Pairs with something the runner
// cannot do (a new folder, a removed folder, a name with a leading blank)
// get no patch, and vlm diff names each offending path.
#include <gtest/gtest.h>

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

// Changed files are mostly edits, which the patch carries as deltas; a
// second run of the same patch finds every file new and changes nothing.
TEST_F(ReleasePairs, EveryPairTheRunnerCanCarryEndsEqualToNew) {
  size_t deltas = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fresh();
    Generator generator(seed);
    const Tree old = generator.Release();
    const Tree next = generator.Next(old);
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
      const std::string name = "New Folder" + std::to_string(seed) + "/file.txt";
      next[name] = "new";
      offending.push_back(name);
    }
    if (generator.Below(2) == 0 || offending.empty()) {
      for (auto it = next.begin(); it != next.end();) {
        it = it->first.rfind("Sound Files/", 0) == 0 ? next.erase(it) : std::next(it);
      }
      offending.push_back("Sound Files/");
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
