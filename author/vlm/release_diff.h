// The change from one release folder to the next, as a command list can
// carry it out: which files to delete, which folders to remove and to make,
// which files to extract, and what the runner cannot do. Files are compared
// by content, never by time stamps.
//
// The list runs in that order: deletes, then folder removals deepest first
// (a folder goes only when it is empty when its line runs, so a user's own
// files keep it), then new folders parents first, then extracts, so a case
// change of a folder's name is a removal and a making, as it is for a
// file's. A list line holds at most 255 characters. So a pair of releases
// is refused (each offending path named) when a path is too long for a
// list line, for a target path or for the runner's temporary file beside
// the target, a name breaks one of Windows' name rules (name_rules.h: a DOS
// device name, a trailing dot or blank, a reserved character) or holds a
// character the list cannot carry, two names differ only in case (both are
// refused), a deletion or a removal would take a file or folder NEW keeps
// under another case, a new folder cannot be made (all below it is refused
// with it), a removed folder holds something the patch cannot delete, or an
// entry is no regular file or folder. Names must be plain ASCII unless a
// code page is given; then they are converted to it (code_page.h), and one
// that does not convert is refused.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vdiff {

// The install folder's path length that a target path must leave room for
// by default ("C:\Program Files\Orrery Works\Dunmark" and some).
constexpr uint32_t kDefaultInstallPathLength = 64;

// A file the patch writes: its name in the list and the archive, its name
// in NEW and, for a changed file, in OLD (empty for a new file). How it is
// carried is decided when the patch folder is written (delta_choice.h).
struct WrittenFile {
  std::string name;
  std::string source;
  std::string oldSource;
  bool delta = false;        // carried as a delta entry: a "delta " line
  bool shared = false;       // a piece of the shared entry: a "shared " line
  std::string copyPacking;   // a whole copy's packing ("zstd" or "implode")
};

struct ReleaseDiff {
  // Names as the list carries them ('\' between parts, in the code page when
  // one is given), in the byte order of the folders' own names.
  std::vector<std::string> removed;         // files in OLD only: deleted
  std::vector<std::string> removedFolders;  // folders in OLD only, deepest first: removed
  std::vector<std::string> madeFolders;     // folders in NEW only, parents first: made
  std::vector<WrittenFile> written;         // new or changed files: extracted
  // "path: reason", one for each path the runner cannot carry. A file named
  // here is in neither list.
  std::vector<std::string> refusals;
};

// Compares the folders. False with `error` when one cannot be read at all.
// `installPathLength` is the longest install folder path a target path must
// fit beside; `codePage` the ANSI code page names are converted to, 0 for
// none (names must be ASCII).
bool CompareReleases(const std::string& oldRoot, const std::string& newRoot,
                     uint32_t installPathLength, uint32_t codePage, ReleaseDiff& diff,
                     std::string& error);

// Whether `line` is one that --then may add: a line of a word that queues a
// command line (the command table), which the runner reads whole. False with the reason.
bool CheckAddedLine(const std::string& line, std::string& error);
// What --then takes, for the help: the queueing words' examples.
std::string AddedLineHelp();

// The command list: every delete, every folder removal, every new folder,
// then every extract, delta and shared line (in the order of the written files),
// then `added`, each line ending in CR LF.
std::string CommandList(const ReleaseDiff& diff, const std::vector<std::string>& added);

// What the patch folder's files need of vlm create: --pack rules to put
// before the author's (delta entries stored: their codecs pack already) and
// after them (each whole copy's packing).
struct PatchPacking {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

// Decides how each written file is carried (delta_choice.h: a changed file
// as a delta entry when that is smaller, a small file as a piece of the
// shared entry vdelta::kSharedEntryName, which holds the pieces in the
// order of the written files; the choices made in several threads) and
// writes into `folder`, which
// must be missing or empty: each whole copy (its source from `newRoot`,
// under its list name), each delta entry under its list name (made from
// `oldRoot`'s file), with `fallback` also the whole copy of each delta's
// file under its name + vdelta::kFallbackSuffix, then the command list
// (vpatch::kListName) of `added` lines. With `link` a copy is a hard link to
// NEW's where the file system allows (for a folder that lives only while
// the patch is made). Sets each file's `delta`, `shared` and `copyPacking`
// in `diff`.
// False with `error`.
bool WritePatchFolder(ReleaseDiff& diff, const std::vector<std::string>& added,
                      const std::string& oldRoot, const std::string& newRoot,
                      const std::string& folder, bool link, bool fallback, PatchPacking& packing,
                      std::string& error);

}  // namespace vdiff
