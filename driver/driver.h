// The patch runner's own steps: the patch's settings, the command list and
// the launch queue. Internal to vpatch and its tests; WinMain (winmain.cpp)
// runs PatchRun.
//
// Thread safety: none of this takes a lock; the run is single-threaded.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "vapi.h"

namespace vpatch {

// Paths, names and the values read from the settings store live in buffers
// of this size (the NUL included).
constexpr uint32_t kPathSize = MAX_PATH;
// A composed settings value or queue entry: a path and what is put around
// it ("\Patch_rt.vlm", quotes and "\tlupdate.exe").
constexpr uint32_t kComposedSize = kPathSize + 16;

// ---- Composing text -----------------------------------------------------------
// Writes the parts one after another into `out` (`size` bytes, NUL
// included). Returns false, with `out` empty, when they do not fit: a
// composed path is never cut, since a cut path names another file.
bool ComposeText(char* out, uint32_t size, std::initializer_list<const char*> parts);

// ---- Settings (patch_settings.cpp) -------------------------------------------
// Records the patch in the settings store, in this order: "Patches" (the own
// path as a string list of one string), then, after reading "InstallPath"
// into `installDirectory` (kPathSize bytes), "SrcData" (the value "DunCD" +
// "\install.exe"), "DstData" (install directory + "\Patch_rt.vlm"),
// "Launcher" (install directory + "\Dunmark.exe") and "KeepFiles" = 1. A value
// that cannot be read is empty; failures to write are ignored. `ownPath`
// must have two NULs behind its text (a cleared kPathSize buffer holding at
// most kPathSize - 2 characters).
void RecordPatchSettings(const char* ownPath, char* installDirectory);

// ---- Launch queue (launch_queue.cpp) -----------------------------------------
// The command lines to start: NUL-terminated entries one after another in
// `bytes`, `position` just behind the last NUL (0 while empty). Closing the
// queue writes one more NUL at `position`, an empty entry that ends it.
// Invariant: every entry and the closing NUL lie inside the 1024 bytes.
constexpr uint32_t kLaunchQueueSize = 1024;

struct LaunchQueue {
  char bytes[kLaunchQueueSize];
  uint32_t position;
};

// Empties the queue (all bytes zero).
void ClearLaunchQueue(LaunchQueue* queue);
// Whether `entry` can be appended: it is not empty (it would end the queue)
// and leaves room for its NUL and the closing NUL.
bool LaunchQueueHasRoom(const LaunchQueue* queue, const char* entry);
// Appends `entry` with its NUL when LaunchQueueHasRoom; otherwise false.
bool AppendToLaunchQueue(LaunchQueue* queue, const char* entry);
// The updater's entry, appended when the command list queued nothing: the
// install directory + "\tlupdate.exe", quoted so that a directory with
// blanks cannot start another program.
void AppendDefaultEntry(LaunchQueue* queue, const char* installDirectory);
// Writes the closing NUL.
void CloseLaunchQueue(LaunchQueue* queue);
// Starts each entry of the closed queue in order, 10 ms apart, with the
// install directory as its working directory; waits for none. A failure to
// start one is skipped.
void LaunchQueued(LaunchQueue* queue, const char* installDirectory);

// ---- Command list (command_list.cpp, list_commands.cpp) ----------------------
// The command list's name in the patch archive.
inline constexpr char kListName[] = "Prepatch.lst";
// A line of the list holds at most this many characters.
constexpr uint32_t kLineLength = 255;

// Reads kListName from `archive` and carries out its lines. Nothing that
// goes wrong is reported; a missing, unreadable or empty list does nothing.
void RunCommandList(HANDLE archive, const char* installDirectory, LaunchQueue* queue);
// Carries out the lines of the list's `length` bytes (see command_list.cpp
// for the format).
void RunCommandLines(HANDLE archive, const char* list, uint32_t length,
                     const char* installDirectory, LaunchQueue* queue);
// Reads the line at *position into `line` (kLineLength + 1 bytes, cleared
// first): up to a CR, LF or NUL, at most kLineLength characters; then skips
// every CR, LF and NUL that follows. *position always moves when it was
// below `length`.
void ReadListLine(const char* list, uint32_t length, uint32_t* position, char* line);
// Decides one line with the command table and carries it out.
void RunCommandLine(HANDLE archive, const char* line, const char* installDirectory,
                    LaunchQueue* queue);

// The primitives of the commands (list_commands.cpp); the words and their
// rules are in the command table (command_table.h). `target` must fit in
// kPathSize (a path is never cut).
void DeleteTarget(const char* target);
void ExtractToTarget(HANDLE archive, const char* argument, const char* target);

// The entry of an "execute " line: the program part of `argument` in the
// install directory, quoted, then the rest of the argument as it stands. The
// program part is the argument's quoted first word when it begins with '"';
// otherwise the shortest blank-delimited prefix that names an existing file
// in the install directory (as written or with ".exe"); otherwise its first
// word. False when the program's path (install directory + "\" + program)
// does not fit in kPathSize or the entry does not fit in `size`.
bool ProgramEntry(const char* installDirectory, const char* argument, char* entry, uint32_t size);

// The entry of a "doscmd " line: the value of "COMSPEC" (quoted when it holds
// a blank), " /c " and the argument as it stands. False when the variable is
// not set, empty or longer than a path, or the entry does not fit in `size`.
bool InterpreterEntry(const char* argument, char* entry, uint32_t size);

// ---- The run (patch_run.cpp) ----------------------------------------------------
// The whole run of the patch: settings, the own archive and its signature,
// the command list, the launch. Returns 0 on every path.
int PatchRun();

}  // namespace vpatch
