// Comparing two release folders and writing the folder a patch carries.
#include "release_diff.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "code_page.h"
#include "command_table.h"
#include "commands.h"
#include "delta/delta_format.h"
#include "delta/shared_format.h"
#include "delta_encode.h"
#include "delta_choice.h"
#include "file/format.h"
#include "file/temporary_name.h"
#include "name_rules.h"
#include "vapi.h"

namespace vdiff {
namespace {

namespace fs = std::filesystem;

// The words the list of a diff is made of, as the command table spells them.
const char* Word(vpatch::ListCommand command) { return vpatch::CommandRowOf(command)->word; }
const char* DeleteWord() { return Word(vpatch::ListCommand::kDelete); }
const char* ExtractWord() { return Word(vpatch::ListCommand::kExtract); }
const char* DeltaWord() { return Word(vpatch::ListCommand::kDelta); }
const char* SharedWord() { return Word(vpatch::ListCommand::kShared); }
const char* MakeFolderWord() { return Word(vpatch::ListCommand::kMakeFolder); }
const char* RemoveFolderWord() { return Word(vpatch::ListCommand::kRemoveFolder); }
// A target path is the install folder, '\' and the name, in a path buffer.
constexpr size_t kTargetLength = vpatch::kPathSize - 1;

struct Entry {
  bool folder = false;
  fs::path path;
  uintmax_t size = 0;
};

// Archive name ('\' between parts) to entry, in byte order.
using Tree = std::map<std::string, Entry>;

// The name as the author sees it on disk; a folder's with a '/' behind.
std::string Shown(const std::string& name, bool folder = false) {
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return Printable(shown) + (folder ? "/" : "");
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
    const fs::path relative = it->path().lexically_relative(root);
    const std::string name = ArchiveName(relative);
    // A '\' inside a name would be a folder separator in the archive's name.
    if (relative.filename().string().find('\\') != std::string::npos) {
      refusals.push_back(Printable(relative.string()) + ": holds '\\', which Windows takes as a "
                         "folder separator (" + which + ")");
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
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

// The paths the runner cannot carry, and the names of the files among them:
// a file refused is neither deleted nor written.
struct Refusals {
  std::vector<std::string>& texts;
  std::set<std::string> names;

  void Add(const std::string& name, const std::string& why, bool folder = false) {
    texts.push_back(Shown(name, folder) + ": " + why);
    names.insert(name);
  }
  bool Has(const std::string& name) const { return names.count(name) != 0; }
};

bool IsAscii(const std::string& name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The name `name` (NEW's or OLD's, UTF-8) takes in the list: itself when it
// is ASCII, else its bytes in `codePage`. False with the reason.
bool ListNameOf(const std::string& name, uint32_t codePage, std::string& listName,
                std::string& why) {
  listName = name;
  if (IsAscii(name)) return true;
  if (codePage == 0) {
    why = "not plain 7-bit ASCII: the runner reads names in the system's ANSI code page, where "
          "these UTF-8 bytes are other letters; give --code-page with the users' code page "
          "(such as --code-page 1252) to convert the names";
    return false;
  }
  if (!ToCodePage(name, codePage, listName)) {
    why = "holds a character code page " + std::to_string(codePage) +
          " has no letter for (or is not UTF-8), so the runner could not name it";
    return false;
  }
  return true;
}

// The `index`th part of `name` ('\' between parts).
std::string PartOf(const std::string& name, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = name.find('\\', start) + 1;
  return name.substr(start, name.find('\\', start) - start);
}

// Why the list or Windows cannot carry the list name `listName` of `name`;
// "" when they can.
std::string NameProblem(const std::string& name, const std::string& listName) {
  // The argument of a line starts after its blanks, and a line ends at CR or LF.
  if (listName[0] == ' ') return "begins with a blank, which the list line would drop";
  if (listName.find_first_of("\r\n") != std::string::npos) {
    return "holds a line end, which the list cannot carry";
  }
  if (listName.find('\x7F') != std::string::npos) {
    return "holds a control character, which the list cannot carry";
  }
  // Windows' rules, part by part; bytes above 0x7F are the code page's
  // letters here (ListNameOf).
  size_t start = 0;
  for (size_t i = 0, part = 0; i <= listName.size(); ++i) {
    if (i < listName.size() && listName[i] != '\\') continue;
    const uint32_t rules =
        vnames::ComponentRules(listName.data() + start, i - start) & ~vnames::kRuleNotAscii;
    if (rules != 0) return "\"" + Printable(PartOf(name, part)) + "\" " + vnames::RuleText(rules);
    start = i + 1;
    ++part;
  }
  return "";
}

// What a line does with its name: a folder line's name is a folder's, and
// an extract's target must also leave room for the runner's temporary file
// beside it.
enum LineOfName { kDeleteLine, kExtractLine, kFolderLine };

// A list line is the word, its blank included, and the name. An extract's
// target must also leave room for the runner's temporary file beside it
// (VFileReplaceTargetFits). True when the runner can carry the line.
bool CheckName(const std::string& name, const std::string& listName, const char* word,
               LineOfName line, uint32_t installPathLength, Refusals& refusals) {
  const size_t wordLength = strlen(word);
  const bool folder = line == kFolderLine;
  const std::string problem = NameProblem(name, listName);
  const std::string target = std::string(installPathLength, 'x') + "\\" + listName;
  const size_t leaf = listName.find_last_of('\\');
  if (!problem.empty()) {
    refusals.Add(name, problem, folder);
  } else if (line == kExtractLine &&
             IsTemporaryName(listName.c_str() + (leaf == std::string::npos ? 0 : leaf + 1))) {
    // A run removes such files from the folders it writes (a killed run's
    // leftovers): the product must not ship one.
    refusals.Add(name, "has the form of the runner's temporary files, which a run removes");
  } else if (wordLength + listName.size() > vpatch::kLineLength) {
    refusals.Add(name, "longer than a list line holds (" + std::to_string(listName.size()) +
                           " characters, at most " +
                           std::to_string(vpatch::kLineLength - wordLength) + ")",
                 folder);
  } else if (target.size() > kTargetLength) {
    refusals.Add(name, "too long for a target path beside an install folder of " +
                           std::to_string(installPathLength) + " characters",
                 folder);
  } else if (line == kExtractLine && !VFileReplaceTargetFits(target.c_str())) {
    refusals.Add(name, "its folder is too long for the temporary file the runner writes beside "
                       "the target (install folder of " +
                           std::to_string(installPathLength) + " characters)");
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool CompareReleases(const std::string& oldRoot, const std::string& newRoot,
                     uint32_t installPathLength, uint32_t codePage, ReleaseDiff& diff,
                     std::string& error) {
  diff = ReleaseDiff();
  Tree before, after;
  if (!ReadTree(oldRoot, "OLD", before, diff.refusals, error) ||
      !ReadTree(newRoot, "NEW", after, diff.refusals, error)) {
    return false;
  }
  Refusals refusals{diff.refusals, {}};
  auto isFolder = [](const Tree& tree, const std::string& name) {
    auto it = tree.find(name);
    return name.empty() || (it != tree.end() && it->second.folder);
  };
  // Names the archive keeps for itself, and names Windows would take as one:
  // of two such names neither is written, or one would land on the other.
  const std::set<std::string> kept = {FoldedForWindows(vpatch::kListName),
                                      FoldedForWindows(vformat::kNameListFile),
                                      FoldedForWindows(vformat::kSignatureFile)};
  std::map<std::string, std::vector<std::string>> byFold;
  for (const auto& [name, entry] : after) {
    const std::string key = FoldedForWindows(name);
    if (kept.count(key) != 0) refusals.Add(name, "a name the patch archive keeps for itself", entry.folder);
    std::vector<std::string>& same = byFold[key];
    if (!same.empty()) {
      const bool firstFolder = after.at(same.front()).folder;
      const std::string neither = entry.folder && firstFolder ? "neither is made" : "neither is written";
      refusals.Add(name, "differs only in case from " + Shown(same.front(), firstFolder) +
                             ", which Windows takes as the same name: " + neither,
                   entry.folder);
      if (same.size() == 1) {
        refusals.Add(same.front(), "differs only in case from " + Shown(name, entry.folder) +
                                       ", which Windows takes as the same name: " + neither,
                     firstFolder);
      }
    }
    same.push_back(name);
  }
  // NEW's folders that OLD lacks are made, parents first: the byte order of
  // the names puts a folder before everything in it, so a folder that
  // cannot be made is refused before what it would hold.
  std::set<std::string> toMake;  // NEW's names of the folders to make
  std::vector<WrittenFile> made, written;
  CompareBuffers buffers;
  for (const auto& [name, entry] : after) {
    const std::string parent = Parent(name);
    if (toMake.count(parent) != 0 && refusals.Has(parent)) {
      refusals.Add(name, "in " + Shown(parent, true) + ", which the patch cannot make", entry.folder);
      if (entry.folder) toMake.insert(name);
      continue;
    }
    if (entry.folder) {
      if (isFolder(before, name)) continue;
      toMake.insert(name);
      std::string listName, why;
      if (!ListNameOf(name, codePage, listName, why)) {
        refusals.Add(name, why, true);
      } else {
        CheckName(name, listName, MakeFolderWord(), kFolderLine, installPathLength, refusals);
      }
      made.push_back(WrittenFile{listName, name});
      continue;
    }
    std::string oldSource;
    auto it = before.find(name);
    if (it != before.end() && !it->second.folder) {
      if (SameContent(it->second, entry, buffers, error)) continue;
      if (!error.empty()) return false;
      oldSource = name;
    }
    if (entry.size > 0xFFFFFFFFu) {
      refusals.Add(name, "larger than an archive file can be (4 GB)");
    }
    std::string listName, why;
    if (!ListNameOf(name, codePage, listName, why)) {
      refusals.Add(name, why);
    } else {
      CheckName(name, listName, ExtractWord(), kExtractLine, installPathLength, refusals);
    }
    written.push_back(WrittenFile{listName, name, oldSource});
  }
  std::set<std::string> remade;  // NEW's names of the files written and the folders made
  for (const WrittenFile& folder : made) {
    if (refusals.Has(folder.source)) continue;
    diff.madeFolders.push_back(folder.name);
    remade.insert(folder.source);
  }
  for (const WrittenFile& file : written) {
    if (refusals.Has(file.source)) continue;
    diff.written.push_back(file);
    remade.insert(file.source);
  }
  // On Windows a deletion or a removal takes the entry of any name that
  // differs only in case: that must be one this patch writes or makes again
  // afterwards. The other name of such a pair, or "" when there is none.
  auto takesAKeptEntry = [&](const std::string& name) {
    for (const std::string& other : byFold[FoldedForWindows(name)]) {
      if (other != name && remade.count(other) == 0) return other;
    }
    return std::string();
  };
  std::vector<WrittenFile> toRemove;  // OLD's folders that NEW lacks
  for (const auto& [name, entry] : before) {
    if (entry.folder) {
      if (isFolder(after, name)) continue;
      std::string listName, why;
      if (!ListNameOf(name, codePage, listName, why)) {
        refusals.Add(name, why, true);
      } else if (CheckName(name, listName, RemoveFolderWord(), kFolderLine, installPathLength,
                           refusals)) {
        toRemove.push_back(WrittenFile{listName, name});
      }
      continue;
    }
    auto it = after.find(name);
    if (it != after.end() && !it->second.folder) continue;
    std::string listName, why;
    if (!ListNameOf(name, codePage, listName, why)) {
      refusals.Add(name, why);
      continue;
    }
    if (!CheckName(name, listName, DeleteWord(), kDeleteLine, installPathLength, refusals)) continue;
    const std::string other = takesAKeptEntry(name);
    if (!other.empty()) {
      refusals.Add(name, "deleting it would delete " + Shown(other, after.at(other).folder) +
                             ", which Windows takes as the same name and the patch does not "
                             "write");
      continue;
    }
    diff.removed.push_back(listName);
  }
  // Removed folders, deepest first (the reverse of the byte order), after
  // the deletions have emptied them. A folder that keeps something the
  // patch cannot delete would not be empty: it stays, and is named. (What
  // a user put there the diff cannot know: the runner removes a folder only
  // when it is empty when the line runs.)
  for (auto folder = toRemove.rbegin(); folder != toRemove.rend(); ++folder) {
    const std::string& name = folder->source;
    const std::string inside = name + "\\";
    std::string held;
    for (auto below = before.lower_bound(inside);
         below != before.end() && below->first.compare(0, inside.size(), inside) == 0; ++below) {
      if (refusals.Has(below->first)) {
        held = below->first;
        break;
      }
    }
    if (!held.empty()) {
      refusals.Add(name, "holds " + Shown(held, before.at(held).folder) +
                             ", which the patch cannot delete, so it would not be empty", true);
      continue;
    }
    const std::string other = takesAKeptEntry(name);
    if (!other.empty()) {
      refusals.Add(name, "removing it would remove " + Shown(other, after.at(other).folder) +
                             ", which Windows takes as the same name and the patch does not "
                             "make",
                   true);
      continue;
    }
    diff.removedFolders.push_back(folder->name);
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
  for (const std::string& name : diff.removedFolders) list += RemoveFolderWord() + name + "\r\n";
  for (const std::string& name : diff.madeFolders) list += MakeFolderWord() + name + "\r\n";
  for (const WrittenFile& file : diff.written) {
    list += (file.shared  ? SharedWord()
             : file.delta ? DeltaWord()
                          : ExtractWord()) +
            file.name + "\r\n";
  }
  for (const std::string& line : added) list += line + "\r\n";
  return list;
}

bool WritePatchFolder(ReleaseDiff& diff, const std::vector<std::string>& added,
                      const std::string& oldRoot, const std::string& newRoot,
                      const std::string& folder, bool link, bool fallback, PatchPacking& packing,
                      std::string& error) {
  packing = PatchPacking();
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
  auto relativeOf = [](const std::string& name) {
    fs::path relative;
    size_t start = 0;
    for (;;) {
      const size_t end = name.find('\\', start);
      relative /= name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return relative;
  };
  // A copy of NEW's file at `target`: a hard link with `link` where it can.
  auto copyTo = [&](const fs::path& source, const fs::path& target) {
    if (link) {
      fs::create_hard_link(source, target, code);
      if (!code) return true;
      code.clear();  // another file system: copied instead
    }
    if (fs::copy_file(source, target, code)) return true;
    error = Printable(target.string()) + ": " + code.message();
    return false;
  };
  // The choices, each file's in one of several threads (the codecs keep
  // nothing between calls); each holds the file's bytes only while it
  // chooses, but for a piece of the shared entry.
  std::vector<Carriage> carriages(diff.written.size());
  std::vector<std::string> failures(diff.written.size());
  // The largest files first, so that no thread is left with one at the end.
  std::vector<std::pair<uintmax_t, size_t>> order;
  for (size_t i = 0; i < diff.written.size(); ++i) {
    const uintmax_t size =
        fs::file_size(fs::path(newRoot) / relativeOf(diff.written[i].source), code);
    order.emplace_back(code ? 0 : size, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::atomic<size_t> nextFile{0};
  auto choose = [&] {
    for (size_t k = nextFile++; k < order.size(); k = nextFile++) {
      const size_t i = order[k].second;
      const WrittenFile& file = diff.written[i];
      const fs::path source = fs::path(newRoot) / relativeOf(file.source);
      const fs::path oldPath = fs::path(oldRoot) / relativeOf(file.oldSource);
      std::error_code sizeCode;
      const bool large =
          order[k].first > kChooseWholeMost ||
          (!file.oldSource.empty() && fs::file_size(oldPath, sizeCode) > kChooseWholeMost &&
           !sizeCode);
      if (large) {
        carriages[i] = Carriage();
        carriages[i].copyPacking = kLargeCopyPacking;
        carriages[i].copySize = order[k].first;
        continue;
      }
      std::vector<uint8_t> next, old;
      if (!ReadRegularFile(source.string(), next)) {
        failures[i] = Printable(source.string()) + ": cannot be read";
        continue;
      }
      if (!file.oldSource.empty() && !ReadRegularFile(oldPath.string(), old)) {
        failures[i] = Printable(oldPath.string()) + ": cannot be read";
        continue;
      }
      ChooseCarriage(file.oldSource.empty() ? nullptr : &old, next, kPatchSectorSize,
                     carriages[i]);
    }
  };
  {
    const size_t most = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < std::min(most, diff.written.size()); ++i) threads.emplace_back(choose);
    choose();
    for (std::thread& thread : threads) thread.join();
  }
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      error = failure;
      return false;
    }
  }
  // The shared entry takes its pieces in order while it has room, and is
  // made when it is smaller than the files it holds would be on their own
  // (each file an entry of the archive's tables too).
  std::vector<vdeltaenc::SharedPiece> pieces;
  uint64_t sharedBytes = 0;
  size_t indexBytes = 0;
  uint64_t aloneBytes = 0;
  for (size_t i = 0; i < diff.written.size(); ++i) {
    Carriage& carriage = carriages[i];
    if (!carriage.shared) continue;
    const vdeltaenc::SharedPiece piece{diff.written[i].name, carriage.bytes.data(),
                                       carriage.bytes.size()};
    carriage.shared = sharedBytes + piece.size <= kSharedContentMost &&
                      indexBytes + vdeltaenc::SharedIndexBytes(piece) <= vdelta::kSharedIndexMost;
    if (!carriage.shared) continue;
    sharedBytes += piece.size;
    indexBytes += vdeltaenc::SharedIndexBytes(piece);
    aloneBytes += (carriage.delta ? carriage.entry.size() : carriage.copySize) + kTableBytesPerFile;
    pieces.push_back(piece);
  }
  std::vector<uint8_t> entry;
  if (!pieces.empty() &&
      !vdeltaenc::MakeSharedEntry(pieces, vdeltaenc::kSharedDefaultLevel, entry)) {
    error = "the shared entry of the small files cannot be made";
    return false;
  }
  if (!pieces.empty() && entry.size() + kTableBytesPerFile >= aloneBytes) {
    pieces.clear();
    for (Carriage& carriage : carriages) carriage.shared = false;
  }
  if (!pieces.empty()) {
    packing.first.push_back(std::string(vdelta::kSharedEntryName) + "=stored");
    const fs::path target = fs::path(folder) / vdelta::kSharedEntryName;
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(entry.data()),
              static_cast<std::streamsize>(entry.size()));
    out.close();
    if (!out) {
      error = Printable(target.string()) + ": cannot be written";
      return false;
    }
  }
  for (size_t i = 0; i < diff.written.size(); ++i) {
    WrittenFile& file = diff.written[i];
    Carriage& carriage = carriages[i];
    file.shared = carriage.shared;
    file.delta = carriage.delta && !carriage.shared;
    file.copyPacking = carriage.copyPacking;
    if (file.shared) continue;
    const fs::path target = fs::path(folder) / relativeOf(file.name);
    const fs::path source = fs::path(newRoot) / relativeOf(file.source);
    fs::create_directories(target.parent_path(), code);
    if (code) {
      error = Printable(target.string()) + ": " + code.message();
      return false;
    }
    // Rules match names whole; a release's names hold no '*' or '?'
    // (refused above as characters Windows does not take).
    const std::string copyRule = "=" + carriage.copyPacking;
    if (!file.delta) {
      packing.last.push_back(file.name + copyRule);
      if (!copyTo(source, target)) return false;
      continue;
    }
    packing.first.push_back(file.name + "=stored");
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(carriage.entry.data()),
              static_cast<std::streamsize>(carriage.entry.size()));
    out.close();
    if (!out) {
      error = Printable(target.string()) + ": cannot be written";
      return false;
    }
    if (fallback) {
      const std::string whole = file.name + vdelta::kFallbackSuffix;
      packing.last.push_back(whole + copyRule);
      if (!copyTo(source, fs::path(folder) / relativeOf(whole))) return false;
    }
  }
  // The list packs to a fifth of its bytes (names that share their folders).
  packing.last.push_back(std::string(vpatch::kListName) + "=zstd");
  const std::string list = CommandList(diff, added);
  if (list.size() > vpatch::kListMostBytes) {
    error = std::string(vpatch::kListName) + ": " + std::to_string(list.size()) +
            " bytes, more than the runner reads (" + std::to_string(vpatch::kListMostBytes) +
            "): patch fewer files at a time";
    return false;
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
