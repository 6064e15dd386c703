// Generated release pairs: a random release (files in the root and in
// three folders, empty files, names with blanks and mixed case), then the
// next release, with files added, removed, changed (most of them edits of
// their old content, which the patch carries as deltas), renamed and moved
// between the folders both have. The same seed gives the same pair.
#pragma once

#include <ctype.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace patchtest {

// Relative path ('/' between parts) to content; a path ending in '/' is a
// folder (empty unless files name it).
using Tree = std::map<std::string, std::string>;

const char* const kFolders[] = {"", "Data/", "Data/Maps/", "Sound Files/"};
const char* const kStems[] = {"readme", "Level", "level two", "INTRO", "Music Theme", "a", "x y z"};
const char* const kExtensions[] = {".txt", ".DAT", ".wav", ".bin", ""};

class Generator {
 public:
  static bool SameWithoutCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  }

  explicit Generator(uint32_t seed) : random_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Content() {
    const size_t size = Below(4) == 0 ? 0 : Below(3000);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(Below(4) == 0 ? Below(256) : 'a' + Below(3));
    return content;
  }

  // `content` as a new release edits it: a few bytes changed, a run
  // inserted, one removed. An empty file gets new content.
  std::string Edited(std::string content) {
    if (content.empty()) return Content();
    for (size_t i = 0, n = 1 + Below(4); i < n; ++i) {
      content[Below(content.size())] = static_cast<char>('A' + Below(26));
    }
    content.insert(Below(content.size() + 1), "an edit of release two " + std::to_string(Below(1000)));
    const size_t from = Below(content.size());
    content.erase(from, Below(20));
    return content;
  }

  // A name not yet in the tree, without regard to case.
  std::string FreshName(const Tree& tree, const std::string& folder) {
    for (;;) {
      std::string name = folder + kStems[Below(7)] + std::to_string(Below(50)) + kExtensions[Below(5)];
      if (Below(3) == 0) name[folder.size()] = static_cast<char>(toupper(name[folder.size()]));
      bool taken = false;
      for (const auto& [existing, content] : tree) taken = taken || SameWithoutCase(existing, name);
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
        case 2:                                                                // changed
          if (!file.empty()) next[file] = Below(4) == 0 ? Content() : Edited(next[file]);
          break;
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

}  // namespace patchtest
