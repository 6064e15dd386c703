// The change from one release folder to the next, as a command list can
// carry it out: which files to delete, which to extract, and what the runner
// cannot do. Files are compared by content, never by time stamps.
//
// The runner deletes and writes files only: it creates no folder and removes
// none, and a list line holds at most 255 characters. So a pair of releases
// is refused (each offending path named) when NEW has a file in a folder OLD
// lacks, a folder is added or removed, a path is too long for a list line or
// for a target path, a name holds a character the list or the system cannot
// carry, two names differ only in case, or an entry is no regular file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vdiff {

// The install folder's path length that a target path must leave room for
// by default ("C:\Program Files\Orrery Works\Dunmark" and some).
constexpr uint32_t kDefaultInstallPathLength = 64;

struct ReleaseDiff {
  // Archive names ('\' between parts), in byte order.
  std::vector<std::string> removed;  // in OLD only: deleted
  std::vector<std::string> written;  // new or changed: extracted
  // "path: reason", one for each path the runner cannot carry.
  std::vector<std::string> refusals;
};

// Compares the folders. False with `error` when one cannot be read at all.
// `installPathLength` is the longest install folder path a target path must
// fit beside.
bool CompareReleases(const std::string& oldRoot, const std::string& newRoot,
                     uint32_t installPathLength, ReleaseDiff& diff, std::string& error);

// Whether `line` is one that --then may add: a line of a word that queues a
// command line (the command table), which the runner reads whole. False with the reason.
bool CheckAddedLine(const std::string& line, std::string& error);
// What --then takes, for the help: the queueing words' examples.
std::string AddedLineHelp();

// The command list: every delete, then every extract, then `added`, each
// line ending in CR LF.
std::string CommandList(const ReleaseDiff& diff, const std::vector<std::string>& added);

// Writes the list as the command list (vpatch::kListName) and each written file (from `newRoot`)
// into `folder`, which must be missing or empty. With `link` a file is a
// hard link to NEW's where the file system allows (for a folder that lives
// only while the patch is made). False with `error`.
bool WritePatchFolder(const ReleaseDiff& diff, const std::string& list, const std::string& newRoot,
                      const std::string& folder, bool link, std::string& error);

}  // namespace vdiff
