// What the tests of patches share: release trees on disk, the test key, and
// the runner and vlm as processes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "release_generator.h"
#include "test_support.h"
#include "vlm_run.h"

namespace patchtest {

namespace fs = std::filesystem;

inline void WriteTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [name, content] : tree) {
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(root / name);
    } else {
      vlmtest::Write(root / name, content);
    }
  }
}

// The tree on disk, folders included (as "name/").
inline Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = vlmtest::Read(entry.path());
    }
  }
  return tree;
}

// Folders named by files are implied: the tree with every parent folder.
inline Tree WithFolders(const Tree& tree) {
  Tree full = tree;
  for (const auto& [name, content] : tree) {
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      full[name.substr(0, slash + 1)] = "";
    }
  }
  return full;
}

inline std::string TestKey(const char* suffix) {
  return std::string(VELLUM_TEST_KEYS) + "/test512" + suffix;
}

// Runs the patch with its own settings database, "InstallPath" set to
// `install`, and waits for it.
inline vtest::ChildResult RunPatchIn(const std::string& patch, const std::string& install,
                                     const std::string& registry) {
  const vtest::Environment environment = {{"VELLUM_REGISTRY", registry}};
  const auto set = vtest::RunChild(vtest::SiblingProgram("vlm"),
                                   {"reg", "set", "HKLM\\Software\\Orrery Works\\Dunmark",
                                    "InstallPath", install},
                                   environment);
  if (set.exitCode != 0) return set;
  return vtest::RunChild(patch, {}, environment);
}

}  // namespace patchtest
