// The command table: every word of the command list, with its kind, its
// spelling and its rule, in one place. The runner carries lines out through
// it; vlm plan predicts them with the same decision and the same actions,
// vlm diff writes lines with its spellings, the fuzz dictionary and the
// README's table of words are checked against it.
//
// Adding a word: its value in ListCommand (here), its row and its two
// functions in command_table.cpp, its cases in the table's test. The
// README's table of words and the fuzz dictionary must then show it too:
// their checks name the line each lacks. Plan, diff and the fuzz seeds
// take it from the table.
//
// Thread safety: the table is constant; deciding and acting take no lock.
#pragma once

#include <stdint.h>

#include "driver.h"

namespace vpatch {

// The words of the table; kNone for a line that begins with none.
enum class ListCommand { kNone, kDelete, kExtract, kExecute, kDoscmd };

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
};

// What a plan shows for a dropped line, e.g. "no command word: ignored".
const char* LineDropText(LineDrop drop);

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
// nothing but what the word's rule reads (an "execute " line looks for its
// program's file, a "doscmd " line reads COMSPEC). Without an install
// directory every word's line is dropped (kNoInstallFolder) before its rule:
// a target would lie at the root of the drive, and a queued command line
// would run in whatever folder the runner was started from.
void DecideLine(const char* line, const char* installDirectory, const LaunchQueue* queue,
                LineDecision* decision);

// The runner's effects on `archive` and `queue`.
struct RunnerContext {
  HANDLE archive;
  LaunchQueue* queue;
};
ListEffects RunnerEffects(RunnerContext* context);

}  // namespace vpatch
