// The dry run of a patch: what the runner would do with each line of the
// archive's command list in an install folder, found with the runner's own
// line reader, its decision on each line and each word's own action (the
// command table, command_table.h), whose effects the plan records and
// simulates instead of carrying them out, touching nothing.
//
// Within one run the plan keeps track of the files and folders its own
// lines remove, write and make, so a later line sees them as the runner
// would: what is in a target's way, whether a folder is there and whether
// it is empty. One thing it cannot follow: an "execute " line whose program part
// is found by looking for a file ("setup program.exe -q") looks in the
// folder as it is now, and by the runner's own path: for an install folder
// on a Wine drive ("Z:\games") that look finds nothing, and the program
// part is the first word.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "vapi.h"

namespace vplan {

enum class Action {
  kNothing,  // the line does nothing; `reason` says why
  kDelete,   // deletes `target` (`exists`: there is a file to delete)
  kExtract,  // writes `name` (`size` bytes) to `target` (an extract or shared line)
  kQueue,    // queues `entry`
  kDelta,    // applies the delta entry `name` to `target`: `delta` says how
  kMakeFolder,    // makes the folder `target` (`exists`: it is there already)
  kRemoveFolder,  // removes the empty folder `target` (`exists`: it is there)
};

// What a delta line finds at its target (Step::delta).
enum class DeltaCase {
  kAlreadyNew,     // the file is the delta's version: nothing is written
  kWillApply,      // the file is the version the delta updates: it is patched
  kSourceDiffers,  // missing or another content: the whole copy when the
                   // patch carries one (`fallback`), else the line fails
};

struct Step {
  uint32_t number = 0;  // 1 for the first line the runner reads
  std::string line;     // the line as the runner reads it (at most 255 characters)
  Action action = Action::kNothing;
  std::string reason;
  // A line the runner would carry out whose call fails (a folder that is
  // not empty, a missing parent folder): the code it would record; 0 for
  // every other line.
  uint32_t code = 0;
  std::string name;     // the argument
  std::string target;   // install folder + "\" + argument
  bool exists = false;  // delete: the file is there; extract: a file is replaced;
                        // makedir, removedir: the folder is there
  uint32_t size = 0;
  std::string entry;
  // A delta line: the case, whether the patch carries a whole copy, the
  // delta's codec (VDELTA_CODEC_*) and its source's size; `size` is its
  // target's (or the copy's) size, `exists` whether a file is there.
  DeltaCase delta = DeltaCase::kAlreadyNew;
  bool fallback = false;
  uint32_t codec = 0;
  uint32_t sourceSize = 0;
  // For a delete or an extract whose name Windows treats by one of its name
  // rules (name_rules.h): the part and the rule; "" otherwise.
  std::string note;
};

struct Plan {
  bool hasList = false;           // the archive holds a readable command list
  bool tooLarge = false;          // its list is over the runner's bound
                                  // (vpatch::kListMostBytes): not read
  std::vector<Step> steps;
  std::vector<std::string> starts;  // the command lines started, in order
};

// Where a path the runner names lies on this machine, for the plan's look at
// the disk (a Windows runner's "Z:\dir" under Wine is "/dir"). Empty: the
// path itself.
using LocalPath = std::function<std::string(const std::string& runnerPath)>;

// Plans the archive's list for the install folder `installDirectory` (as the
// runner would take it from "InstallPath"), looking at the disk through
// `local`. Targets and entries are the runner's own strings.
Plan PlanCommandList(HANDLE archive, const std::string& installDirectory,
                     const LocalPath& local = LocalPath());

}  // namespace vplan
