// Patches of generated release pairs: random trees of files (empty ones,
// names with blanks and mixed case, in sub-folders), then a next release
// with files added, removed, changed, renamed and moved between folders
// both have. Every such pair, patched with vlm patch and run on a copy of
// OLD, leaves a tree byte-equal to NEW. Pairs with something the runner
// cannot do (a new folder, a removed folder, a name with a leading blank)
// get no patch, and vlm diff names each offending path.
#include <gtest/gtest.h>

#include <random>

#include "patch_support.h"

namespace {

namespace fs = std::filesystem;
using patchtest::Tree;

const char* const kFolders[] = {"", "Data/", "Data/Maps/", "Sound Files/"};
const char* const kStems[] = {"readme", "Level", "level two", "INTRO", "Music Theme", "a", "x y z"};
const char* const kExtensions[] = {".txt", ".DAT", ".wav", ".bin", ""};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Content() {
    const size_t size = Below(4) == 0 ? 0 : Below(3000);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(Below(4) == 0 ? Below(256) : 'a' + Below(3));
    return content;
  }

  // A name not yet in the tree, without regard to case.
  std::string FreshName(const Tree& tree, const std::string& folder) {
    for (;;) {
      std::string name = folder + kStems[Below(7)] + std::to_string(Below(50)) + kExtensions[Below(5)];
      if (Below(3) == 0) name[folder.size()] = static_cast<char>(toupper(name[folder.size()]));
      bool taken = false;
      for (const auto& [existing, content] : tree) taken = taken || strcasecmp(existing.c_str(), name.c_str()) == 0;
      if (!taken) return name;
    }
  }

  Tree Release() {
    Tree tree = {{"Data/", ""}, {"Data/Maps/", ""}, {"Sound Files/", ""}};
    for (size_t i = 0, n = 3 + Below(10); i < n; ++i) tree[FreshName(tree, kFolders[Below(4)])] = Content();
    return tree;
  }

  std::string AnyFile(const Tree& tree) {
    std::vector<std::string> files;
    for (const auto& [name, content] : tree) {
      if (name.back() != '/') files.push_back(name);
    }
    return files.empty() ? "" : files[Below(files.size())];
  }

  // The next release: the folders stay, the files change.
  Tree Next(const Tree& old) {
    Tree next = old;
    for (size_t i = 0, n = 1 + Below(6); i < n; ++i) {
      const std::string file = AnyFile(next);
      switch (Below(5)) {
        case 0: next[FreshName(next, kFolders[Below(4)])] = Content(); break;   // added
        case 1: if (!file.empty()) next.erase(file); break;                    // removed
        case 2: if (!file.empty()) next[file] = Content(); break;              // changed
        default: {                                                             // renamed or moved
          if (file.empty()) break;
          const std::string content = next[file];
          next.erase(file);
          next[FreshName(next, kFolders[Below(4)])] = content;
        }
      }
    }
    return next;
  }

  std::mt19937 random_;
};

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

TEST_F(ReleasePairs, EveryPairTheRunnerCanCarryEndsEqualToNew) {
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
  }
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
