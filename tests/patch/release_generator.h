// Generated release pairs: a random release (files in the root and in
// three folders, one nested, empty files, names with blanks and mixed
// case), then the next release, with files added, removed, changed (most
// of them edits of their old content, which the patch carries as deltas),
// renamed and moved between folders, and folders added (nested, empty or
// with files), removed with all they hold, and renamed in case only. The
// same seed gives the same pair.
#pragma once

#include <ctype.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace patchtest {

// Relative path ('/' between parts) to content; a path ending in '/' is a
// folder (empty unless files name it).
using Tree = std::map<std::string, std::string>;

const char* const kFolders[] = {"", "Data/", "Data/Maps/", "Sound Files/"};
const char* const kStems[] = {"readme", "Level", "level two", "INTRO", "Music Theme", "a", "x y z"};
const char* const kExtensions[] = {".txt", ".DAT", ".wav", ".bin", ""};
const char* const kFolderStems[] = {"Extra", "voices", "Sub Folder", "MAPS", "b"};

class Generator {
 public:
  static bool SameWithoutCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  }

  // The folders of the tree ('/' behind each), the root ("") among them.
  static std::set<std::string> Folders(const Tree& tree) {
    std::set<std::string> folders = {""};
    for (const auto& [name, content] : tree) {
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        folders.insert(name.substr(0, slash + 1));
      }
    }
    return folders;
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

  // Whether a file or folder of the tree has the name `name` (a folder's
  // with its '/' behind), without regard to case.
  static bool Taken(const Tree& tree, std::string name) {
    if (!name.empty() && name.back() == '/') name.pop_back();
    for (const std::string& existing : Folders(tree)) {
      if (!existing.empty() && SameWithoutCase(existing.substr(0, existing.size() - 1), name)) return true;
    }
    for (const auto& [existing, content] : tree) {
      if (existing.back() != '/' && SameWithoutCase(existing, name)) return true;
    }
    return false;
  }

  // A file name in `folder` not yet in the tree, without regard to case.
  std::string FreshName(const Tree& tree, const std::string& folder) {
    for (;;) {
      std::string name = folder + kStems[Below(7)] + std::to_string(Below(50)) + kExtensions[Below(5)];
      if (Below(3) == 0) name[folder.size()] = static_cast<char>(toupper(name[folder.size()]));
      if (!Taken(tree, name)) return name;
    }
  }

  // A folder name ('/' behind) in `folder` not yet in the tree.
  std::string FreshFolder(const Tree& tree, const std::string& folder) {
    for (;;) {
      const std::string name = folder + kFolderStems[Below(5)] + std::to_string(Below(20)) + "/";
      if (!Taken(tree, name)) return name;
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

  // Any folder of the tree; the root only when `root`.
  std::string AnyFolder(const Tree& tree, bool root = true) {
    std::vector<std::string> folders;
    for (const std::string& folder : Folders(tree)) {
      if (root || !folder.empty()) folders.push_back(folder);
    }
    return folders.empty() ? "" : folders[Below(folders.size())];
  }

  // A new folder somewhere: empty, or with files, or with a folder in it.
  void AddFolder(Tree& tree) {
    const std::string folder = FreshFolder(tree, AnyFolder(tree));
    tree[folder] = "";
    switch (Below(3)) {
      case 0: break;
      case 1:
        for (size_t i = 0, n = 1 + Below(3); i < n; ++i) tree[FreshName(tree, folder)] = Content();
        break;
      default: {
        const std::string inner = FreshFolder(tree, folder);
        tree[inner] = "";
        if (Below(2) == 0) tree[FreshName(tree, inner)] = Content();
      }
    }
  }

  // A folder and everything in it go.
  void RemoveFolder(Tree& tree) {
    const std::string folder = AnyFolder(tree, false);
    if (folder.empty()) return;
    for (auto it = tree.lower_bound(folder); it != tree.end() && it->first.compare(0, folder.size(), folder) == 0;) {
      it = tree.erase(it);
    }
  }

  // A folder's last part changes case: its first letter is flipped, and
  // everything in it moves along.
  void RenameFolderCase(Tree& tree) {
    const std::string folder = AnyFolder(tree, false);
    if (folder.empty()) return;
    std::string renamed = folder;
    size_t at = renamed.rfind('/', renamed.size() - 2);
    at = at == std::string::npos ? 0 : at + 1;
    while (at < renamed.size() && !isalpha(static_cast<unsigned char>(renamed[at]))) ++at;
    if (at == renamed.size()) return;
    const unsigned char letter = static_cast<unsigned char>(renamed[at]);
    renamed[at] = static_cast<char>(isupper(letter) ? tolower(letter) : toupper(letter));
    Tree moved;
    for (auto it = tree.lower_bound(folder); it != tree.end() && it->first.compare(0, folder.size(), folder) == 0;) {
      moved[renamed + it->first.substr(folder.size())] = it->second;
      it = tree.erase(it);
    }
    moved[renamed] = "";
    tree.insert(moved.begin(), moved.end());
  }

  // The next release.
  Tree Next(const Tree& old) {
    Tree next = old;
    for (size_t i = 0, n = 1 + Below(6); i < n; ++i) {
      const std::string file = AnyFile(next);
      switch (Below(8)) {
        case 0: next[FreshName(next, AnyFolder(next))] = Content(); break;  // added
        case 1: if (!file.empty()) next.erase(file); break;                 // removed
        case 2:                                                             // changed
        case 6:                                                             // (twice as often)
          if (!file.empty()) next[file] = Below(4) == 0 ? Content() : Edited(next[file]);
          break;
        case 3: AddFolder(next); break;
        case 4: RemoveFolder(next); break;
        case 5: RenameFolderCase(next); break;
        default: {                                                          // renamed or moved
          if (file.empty()) break;
          const std::string content = next[file];
          next.erase(file);
          next[FreshName(next, AnyFolder(next))] = content;
        }
      }
    }
    return next;
  }

  std::mt19937 random_;
};

}  // namespace patchtest
