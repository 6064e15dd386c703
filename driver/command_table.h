// The command table: every word of the command list, with its kind, its
// spelling and its rule, in one place. The runner carries lines out through
// it; vlm plan predicts them with the same decision and the same actions,
// vlm diff writes lines with its spellings, the fuzz dictionary and the
// README's table of words are checked against it.
//
// Adding a word: its value in ListCommand (here), its row and its two
// functions in command_table.cpp, its cases in the table's test; a word
// that acts on its target names its TargetUse in the row (CheckTarget
// decides what is in its way), and a new effect is one more member of
// ListEffects. The README's table of words and the fuzz dictionary must
// then show it too: their checks name the line each lacks. Plan, diff and
// the fuzz seeds take it from the table.
//
// Thread safety: the table is constant; deciding and acting take no lock.
#pragma once

#include <stdint.h>

#include "driver.h"

namespace vpatch {

// The words of the table; kNone for a line that begins with none.
// The seed's four first, then the folder words, then the delta word, then
// the shared entry's.
enum class ListCommand {
  kNone,
  kDelete,
  kExtract,
  kExecute,
  kDoscmd,
  kMakeFolder,
  kRemoveFolder,
  kDelta,
  kShared,
};

// What one line of the list says: the word it begins with, its argument
// (what follows the first blank, further blanks skipped; empty without a
// blank) and its target path (install directory + "\" + argument), which is
// empty, with targetFits false, when it does not fit in kPathSize.
struct ListLine {
  ListCommand command;
  char argument[kPathSize];
  char target[kPathSize];
  bool targetFits;
};

// Splits `line` (at most kLineLength characters) into `parsed`.
void ParseListLine(const char* line, const char* installDirectory, ListLine* parsed);

// What a word does with its line.
enum class CommandKind {
  kActsAtOnce,          // changes the install folder while the list is read
  kQueuesCommandLine,   // appends a command line to the launch queue
};

// Why a line does nothing. Each reason is the runner's own: it drops the
// line before any effect. Every reason but kNoCommandWord is a failure of
// the line, which the runner records.
enum class LineDrop {
  kNone,                // the line acts
  kNoCommandWord,       // it begins with no word of the table
  kNoInstallFolder,     // "InstallPath" is missing or empty: no word acts
  kTargetTooLong,       // install folder + "\" + argument does not fit a path
  kProgramTooLong,      // the program's path does not fit a path
  kNoInterpreter,       // COMSPEC is not set, empty or longer than a path
  kQueueFull,           // the entry does not fit what is left of the queue
  // Refusals of what is in the target's way (CheckTarget), recorded with
  // the code LineDropCode gives:
  kThroughLink,         // a link on the path below the install folder, or at
                        // the target (a program's too)
  kReplaceTooLong,      // extract: the target's folder and the temporary
                        // file's name do not fit a path
  kFolderThere,         // delete, extract: a folder is at the target
  kReadOnlyThere,       // delete, extract: a read-only file is at the target
  kNotBelowInstall,     // makedir, removedir: the path, read by its text
                        // (".." a step up), names no folder below the
                        // install folder: the install folder itself, one
                        // above or beside it, a name of dots and blanks
  kFileThere,           // makedir: a file is where the folder would be
  kFileNotFolder,       // removedir: a file is there, not a folder
};
// The last LineDrop, for tables that go through them all.
constexpr LineDrop kLastLineDrop = LineDrop::kFileNotFolder;

// What a plan shows for a dropped line, e.g. "no command word: ignored".
const char* LineDropText(LineDrop drop);
// The code the runner records for a refusal: 681 (ERROR_STOPPED_ON_SYMLINK,
// "The create operation stopped after reaching a symbolic link.") for a
// link, 206 for a path too long, 5 for a folder or a read-only file, 161
// (ERROR_BAD_PATHNAME) for a folder not below the install folder, 183
// (ERROR_ALREADY_EXISTS) for a file where a folder would be made, 267
// (ERROR_DIRECTORY) for a file where a folder would be removed, as the
// system's calls would give them. 0 for the other drops, which are recorded
// with their text.
uint32_t LineDropCode(LineDrop drop);
// The code of kThroughLink; not every system's headers name it.
constexpr uint32_t kErrorStoppedOnLink = 681;

// ---- What stands in the way of a target (target_check.cpp) ---------------------
// How a line uses its target.
enum class TargetUse {
  kNoTarget,      // it names no target path (a queueing word)
  kDelete,        // deletes the file there
  kWrite,         // replaces it (VFileReplaceFile: a temporary file beside it, a move)
  kStart,         // starts it as a program
  kMakeFolder,    // makes a folder there
  kRemoveFolder,  // removes the empty folder there
};
// The one decision, for the runner and its dry run alike, on whether a line
// may act on `target` (installDirectory + "\" + a name, fitting kPathSize):
// kThroughLink when a symbolic link, junction or other reparse point is met
// on the path below the install folder or is the target itself (the install
// folder may be one: it is the user's); then, but for kStart,
// kReplaceTooLong (kWrite: VFileReplaceTargetFits fails), then what is at
// the target (TargetStateDrop); kNone when nothing is in the way (a missing
// target too). Reads attributes and, for a file at the target, its final
// path where the system has the call (target_check.cpp); changes nothing.
LineDrop CheckTarget(const char* installDirectory, const char* target, TargetUse use);
// What the entry at a target, of `attributes` (INVALID_FILE_ATTRIBUTES:
// none), means to a line of `use`: for kDelete and kWrite kFolderThere,
// kReadOnlyThere; for kMakeFolder kFileThere (a folder there is no
// refusal: it is already made); for kRemoveFolder kFileNotFolder; kNone
// otherwise. A dry run asks it of the entries as its earlier lines left
// them.
LineDrop TargetStateDrop(TargetUse use, DWORD attributes);
// Whether `argument`, read by its text, names a folder below the install
// folder: every ".." steps up from a folder named before it, and the last
// name stays below; a name of dots and blanks alone (which Windows reads as
// no name) is none. The folder words act only on such a folder.
bool NamesFolderBelow(const char* argument);
// CheckTarget for the program at `program` (installDirectory + "\" + its
// name) as the system finds it to start: with ".exe" when its name has no
// extension, then as written. kThroughLink when either is reached through
// a link, else kNone.
LineDrop CheckProgram(const char* installDirectory, const char* program);

// What an action may do, one call per effect. The runner's effects carry it
// out (RunnerEffects); a dry run's record and simulate it. `context` is the
// effects' own. Each returns NO_ERROR (0) when the effect's aim is met,
// otherwise the code of the call that failed; the action returns it.
struct ListEffects {
  void* context;
  // Removes the file at `target`; a file that is not there is no failure.
  uint32_t (*removeFile)(void* context, const char* target);
  // Writes the archive's file `name` to `target`, replacing a file there only
  // once the new one is whole; a missing file or folder writes nothing.
  uint32_t (*writeFromArchive)(void* context, const char* name, const char* target);
  // Appends `entry`, which the decision found room for, to the launch queue.
  uint32_t (*queueEntry)(void* context, const char* entry);
  // Makes the folder at `target`, whose parent must be there; a folder there
  // already is no failure.
  uint32_t (*makeFolder)(void* context, const char* target);
  // Removes the folder at `target` only when it is empty (but for an earlier
  // run's temporary files, which go first); a folder that is not there is
  // no failure, one that holds anything else fails (145) and keeps all it
  // holds.
  uint32_t (*removeFolder)(void* context, const char* target);
  // Brings the file at `target` to the version of the archive's delta entry
  // `name` (VDeltaApply): nothing when it is that version, the delta applied
  // when it is the version the delta updates; otherwise the whole copy
  // `name` + vdelta::kFallbackSuffix when the archive has one, else the
  // line fails (VELLUM_ERROR_DELTA_SOURCE) and the file stays.
  uint32_t (*applyDelta)(void* context, const char* name, const char* target);
  // Writes the piece `name` of the archive's shared entry (VDeltaExtractShared)
  // to `target`, replacing a file there only once the new one is whole; a
  // missing piece or folder writes nothing.
  uint32_t (*writeShared)(void* context, const char* name, const char* target);
};

struct CommandRow;

// The decision on one line: the word it begins with, why it is dropped or
// what its action needs.
struct LineDecision {
  const CommandRow* row;          // null: no word of the table
  LineDrop drop;
  ListLine parsed;                // argument and target path
  char entry[kLaunchQueueSize];   // a queueing word's command line
};

struct CommandRow {
  ListCommand command;
  // Lower case, its blank included: matched against the line's beginning
  // without regard to ASCII case.
  const char* word;
  CommandKind kind;
  // How its line uses its target path; kNoTarget for a queueing word (an
  // "execute " line's program is checked by CheckProgram).
  TargetUse use;
  // The word's rule: fills what its action needs (a queueing word: `entry`)
  // or says why the line is dropped. `decision->parsed` is set.
  LineDrop (*decide)(const char* installDirectory, LineDecision* decision);
  // Carries out a line that was not dropped: its effect's result.
  uint32_t (*act)(const LineDecision& decision, const ListEffects& effects);
  // A line of the word, as the README shows it.
  const char* example;
};

// The rows in the order they are tried; at most one word matches a line
// (no word begins with another).
extern const CommandRow kCommandTable[];
extern const uint32_t kCommandCount;

// The row of `command`; null for ListCommand::kNone.
const CommandRow* CommandRowOf(ListCommand command);

// The row whose word `line` begins with; null when none.
const CommandRow* MatchCommandWord(const char* line);

// What a kind is called in the README's table ("acts at once", "queues a
// command line").
const char* CommandKindText(CommandKind kind);

// Decides `line` (at most kLineLength characters) in `installDirectory`,
// with the launch queue as the earlier lines left it (not changed). Touches
// nothing but what the word's rule reads (a line with a target looks at its
// target's path, an "execute " line looks for its program's file and at its
// path, a "doscmd " line reads COMSPEC). Without an install directory every
// word's line is dropped (kNoInstallFolder) before its rule:
// a target would lie at the root of the drive, and a queued command line
// would run in whatever folder the runner was started from.
void DecideLine(const char* line, const char* installDirectory, const LaunchQueue* queue,
                LineDecision* decision);

// The runner's effects on `archive` and `queue`.
struct RunnerContext {
  HANDLE archive;
  LaunchQueue* queue;
  // Where an extract line writes: a replacement group to join, or null to
  // replace its target at once.
  VFileReplaceGroup* group = nullptr;
};
ListEffects RunnerEffects(RunnerContext* context);

}  // namespace vpatch
