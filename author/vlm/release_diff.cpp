// Comparing two release folders and writing the folder a patch carries.
#include "release_diff.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "command_table.h"
#include "commands.h"
#include "file/format.h"

namespace vdiff {
namespace {

namespace fs = std::filesystem;

// The words the list of a diff is made of, as the command table spells them.
const char* DeleteWord() { return vpatch::CommandRowOf(vpatch::ListCommand::kDelete)->word; }
const char* ExtractWord() { return vpatch::CommandRowOf(vpatch::ListCommand::kExtract)->word; }
// A target path is the install folder, '\' and the name, in a path buffer.
constexpr size_t kTargetLength = vpatch::kPathSize - 1;

struct Entry {
  bool folder = false;
  fs::path path;
  uintmax_t size = 0;
};

// Archive name ('\' between parts) to entry, in byte order.
using Tree = std::map<std::string, Entry>;

// The name as the author sees it on disk.
std::string Shown(const std::string& name) {
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return Printable(shown);
}

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// The folder holding `name`, "" for the top.
std::string Parent(const std::string& name) {
  const size_t slash = name.rfind('\\');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Reads the tree; entries that are neither files nor folders (links,
// devices) are refused, since the runner could not make them.
bool ReadTree(const std::string& root, const char* which, Tree& tree,
              std::vector<std::string>& refusals, std::string& error) {
  std::error_code code;
  if (!fs::is_directory(fs::symlink_status(root, code))) {
    error = Printable(root) + ": not a folder (" + which + ")";
    return false;
  }
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end;
       it.increment(code)) {
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    Entry entry;
    entry.path = it->path();
    // The iterator's paths are the root joined with the names below it, so
    // the name is the path less the root, with no look at the disk (which
    // would also follow a link to its target's name).
    const std::string name = ArchiveName(it->path().lexically_relative(root));
    if (fs::is_directory(status)) {
      entry.folder = true;
    } else if (fs::is_regular_file(status)) {
      entry.size = it->file_size(code);
    } else {
      refusals.push_back(Shown(name) + ": not a regular file or folder (" + which + ")");
      continue;
    }
    tree[name] = entry;
  }
  if (code) {
    error = Printable(root) + ": " + code.message();
    return false;
  }
  return true;
}

// Two read buffers that every comparison of a diff shares. Large reads at
// page-aligned addresses keep the comparison near the speed of one read of
// both files: the kernel's copy into a buffer that is not aligned with the
// page cache can run several times slower.
struct CompareBuffers {
  static constexpr size_t kSize = 1 << 20;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<char[], Free>;
  Buffer x{static_cast<char*>(std::aligned_alloc(4096, kSize))};
  Buffer y{static_cast<char*>(std::aligned_alloc(4096, kSize))};
};

bool SameContent(const Entry& a, const Entry& b, CompareBuffers& buffers, std::string& error) {
  if (a.size != b.size) return false;
  std::ifstream first(a.path, std::ios::binary), second(b.path, std::ios::binary);
  if (!first || !second) {
    error = Printable((first ? b.path : a.path).string()) + ": cannot be read";
    return false;
  }
  char* x = buffers.x.get();
  char* y = buffers.y.get();
  if (x == nullptr || y == nullptr) {
    error = "out of memory comparing " + Printable(a.path.string());
    return false;
  }
  for (;;) {
    first.read(x, CompareBuffers::kSize);
    second.read(y, CompareBuffers::kSize);
    const std::streamsize got = first.gcount();
    if (first.bad() || second.bad()) {
      error = Printable((first.bad() ? a.path : b.path).string()) + ": cannot be read";
      return false;
    }
    if (got != second.gcount() || memcmp(x, y, static_cast<size_t>(got)) != 0) return false;
    if (got == 0) return true;
  }
}

// Why the list or the system cannot carry `name`; "" when they can.
std::string NameProblem(const std::string& name) {
  // The argument of a line starts after its blanks, and a line ends at CR or LF.
  if (name[0] == ' ') return "begins with a blank, which the list line would drop";
  size_t partStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\\';
    if (c == '\r' || c == '\n') return "holds a line end, which the list cannot carry";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "holds a control character, which the list cannot carry";
    }
    if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      return std::string("holds '") + c + "', which a Windows name cannot hold";
    }
    if (c == '\\') {
      // A part ending in a dot or a blank loses it on Windows.
      if (i > partStart && (name[i - 1] == '.' || name[i - 1] == ' ')) {
        return "has a part ending in a dot or a blank, which Windows drops";
      }
      partStart = i + 1;
    }
  }
  return "";
}

// A list line is the word, its blank included, and the name.
void CheckName(const std::string& name, const char* word, uint32_t installPathLength,
               std::vector<std::string>& refusals) {
  const size_t wordLength = strlen(word);
  const std::string problem = NameProblem(name);
  if (!problem.empty()) {
    refusals.push_back(Shown(name) + ": " + problem);
  } else if (wordLength + name.size() > vpatch::kLineLength) {
    refusals.push_back(Shown(name) + ": longer than a list line holds (" +
                       std::to_string(name.size()) + " characters, at most " +
                       std::to_string(vpatch::kLineLength - wordLength) + ")");
  } else if (installPathLength + 1 + name.size() > kTargetLength) {
    refusals.push_back(Shown(name) + ": too long for a target path beside an install folder of " +
                       std::to_string(installPathLength) + " characters");
  }
}

}  // namespace

bool CompareReleases(const std::string& oldRoot, const std::string& newRoot,
                     uint32_t installPathLength, ReleaseDiff& diff, std::string& error) {
  diff = ReleaseDiff();
  Tree before, after;
  if (!ReadTree(oldRoot, "OLD", before, diff.refusals, error) ||
      !ReadTree(newRoot, "NEW", after, diff.refusals, error)) {
    return false;
  }
  auto isFolder = [](const Tree& tree, const std::string& name) {
    auto it = tree.find(name);
    return name.empty() || (it != tree.end() && it->second.folder);
  };
  // Names the archive keeps for itself, and names Windows would take as one.
  std::map<std::string, std::string> folded;
  for (const auto& [name, entry] : after) {
    const std::string key = Folded(name);
    if (key == Folded(vpatch::kListName) || key == Folded(vformat::kNameListFile) ||
        key == Folded(vformat::kSignatureFile)) {
      diff.refusals.push_back(Shown(name) + ": a name the patch archive keeps for itself");
    }
    auto [it, fresh] = folded.emplace(key, name);
    if (!fresh) {
      diff.refusals.push_back(Shown(name) + ": differs only in case from " + Shown(it->second) +
                              ", which Windows takes as the same name");
    }
  }
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (entry.folder) {
      if (!isFolder(after, name)) {
        diff.refusals.push_back(Shown(name) + "/: folder removed; the runner removes no folder");
      }
      continue;
    }
    if (it == after.end() || it->second.folder) {
      CheckName(name, DeleteWord(), installPathLength, diff.refusals);
      diff.removed.push_back(name);
    }
  }
  CompareBuffers buffers;
  for (const auto& [name, entry] : after) {
    auto it = before.find(name);
    if (entry.folder) {
      if (isFolder(before, name)) continue;
      // A folder with files is named through its files.
      std::error_code ignored;
      if (fs::is_empty(entry.path, ignored)) {
        diff.refusals.push_back(Shown(name) + "/: empty folder OLD does not have; the runner "
                                "creates no folder");
      }
      continue;
    }
    if (it != before.end() && !it->second.folder) {
      if (SameContent(it->second, entry, buffers, error)) continue;
      if (!error.empty()) return false;
    }
    if (!isFolder(before, Parent(name))) {
      diff.refusals.push_back(Shown(name) + ": in a folder OLD does not have; the runner creates "
                              "no folder");
    }
    if (entry.size > 0xFFFFFFFFu) {
      diff.refusals.push_back(Shown(name) + ": larger than an archive file can be (4 GB)");
    }
    CheckName(name, ExtractWord(), installPathLength, diff.refusals);
    diff.written.push_back(name);
  }
  std::sort(diff.refusals.begin(), diff.refusals.end());
  return true;
}

bool CheckAddedLine(const std::string& line, std::string& error) {
  if (line.size() > vpatch::kLineLength) {
    error = "longer than a list line holds (" + std::to_string(vpatch::kLineLength) + ")";
    return false;
  }
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error = "holds a line end";
    return false;
  }
  const vpatch::CommandRow* row = vpatch::MatchCommandWord(line.c_str());
  if (row == nullptr || row->kind != vpatch::CommandKind::kQueuesCommandLine) {
    error = "not a line that queues a command line (";
    const char* separator = "";
    for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) {
      if (vpatch::kCommandTable[i].kind != vpatch::CommandKind::kQueuesCommandLine) continue;
      error += separator + std::string("'") + vpatch::kCommandTable[i].word + "'";
      separator = ", ";
    }
    error += ")";
    return false;
  }
  return true;
}

std::string AddedLineHelp() {
  std::string help = "A line to add after the extracts, one that queues a command line:";
  const char* separator = " ";
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) {
    if (vpatch::kCommandTable[i].kind != vpatch::CommandKind::kQueuesCommandLine) continue;
    help += separator + std::string("'") + vpatch::kCommandTable[i].example + "'";
    separator = ", ";
  }
  return help;
}

std::string CommandList(const ReleaseDiff& diff, const std::vector<std::string>& added) {
  std::string list;
  for (const std::string& name : diff.removed) list += DeleteWord() + name + "\r\n";
  for (const std::string& name : diff.written) list += ExtractWord() + name + "\r\n";
  for (const std::string& line : added) list += line + "\r\n";
  return list;
}

bool WritePatchFolder(const ReleaseDiff& diff, const std::string& list, const std::string& newRoot,
                      const std::string& folder, bool link, std::string& error) {
  std::error_code code;
  if (fs::exists(fs::symlink_status(folder, code))) {
    if (!fs::is_directory(fs::symlink_status(folder, code)) || !fs::is_empty(folder, code)) {
      error = Printable(folder) + ": give a folder that is missing or empty";
      return false;
    }
  } else if (!fs::create_directories(folder, code)) {
    error = Printable(folder) + ": " + code.message();
    return false;
  }
  for (const std::string& name : diff.written) {
    fs::path relative;
    size_t start = 0;
    for (;;) {
      const size_t end = name.find('\\', start);
      relative /= name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const fs::path target = fs::path(folder) / relative;
    fs::create_directories(target.parent_path(), code);
    if (!code && link) {
      fs::create_hard_link(fs::path(newRoot) / relative, target, code);
      if (!code) continue;
      code.clear();  // another file system: copied instead
    }
    if (code || !fs::copy_file(fs::path(newRoot) / relative, target, code)) {
      error = Printable(target.string()) + ": " + code.message();
      return false;
    }
  }
  std::ofstream out(fs::path(folder) / vpatch::kListName, std::ios::binary);
  out << list;
  out.close();
  if (!out) {
    error = Printable(folder) + "/" + vpatch::kListName + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace vdiff
