// The patch runner's own steps: the patch's settings, the command list and
// the launch queue. Internal to vpatch and its tests; WinMain (winmain.cpp)
// runs PatchRun.
//
// Thread safety: none of this takes a lock; the run is single-threaded.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "reg/product.h"
#include "vapi.h"

namespace vpatch {

// Paths, names and the values read from the settings store live in buffers
// of this size (the NUL included).
constexpr uint32_t kPathSize = MAX_PATH;
// A composed settings value or queue entry: a path and what is put around
// it (a backslash and a file name of the product's identity, e.g.
// "\Patch_rt.vlm"; quotes around a path and "\tlupdate.exe").
constexpr uint32_t kComposedSize = kPathSize + kProductNameMax + 4;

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
// "Launcher" (install directory + "\Dunmark.exe") and "KeepFiles" = 1. The
// names are those of kProductIdentity (the defaults given here). A value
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
// install directory + "\tlupdate.exe" (kProductIdentity's updater), quoted
// so that a directory with blanks cannot start another program. False, appending nothing, without an
// install directory (the entry would name a program at the root of the
// drive) or when it does not fit.
bool AppendDefaultEntry(LaunchQueue* queue, const char* installDirectory);
// Writes the closing NUL.
void CloseLaunchQueue(LaunchQueue* queue);

// ---- The record of failures (failure_record.cpp) ------------------------------
// What did not happen as the patch says, for the settings value
// kFailedLinesValue under the patch key: a string list, one element per
// failure, each the line (or what was to be started) as it stands, a tab,
// and the reason. Empty after a run where nothing failed.
inline const char* const& kFailedLinesValue = kProductIdentity.failedLinesValue;
// The reason noted for a line (`started` false) or the updater (true) when
// the install folder setting is missing or empty: "no install folder
// (InstallPath is missing or empty): not done", or "...: not started".
const char* NoInstallFolderText(bool started);
// The bytes of the list, its closing NUL included.
constexpr uint32_t kFailureRecordSize = 16384;

struct FailureRecord {
  char bytes[kFailureRecordSize];  // the elements, each with its NUL
  uint32_t length;                 // bytes of the elements kept
  uint32_t count;                  // failures noted, kept or not
  uint32_t kept;                   // elements kept
};

// Empties the record.
void ClearFailureRecord(FailureRecord* record);
// Notes a failure of `what` (the line, or the command line that did not
// start) for `reason`; nothing for a null record. When the record is full the failure is counted, and the last
// element says how many more failed.
void NoteFailure(FailureRecord* record, const char* what, const char* reason);
// Notes a failure of `what` whose call failed with `code`: the reason is the
// code's text (VErrGetErrorStr) and the code, e.g. "Access is denied.
// (error 5)".
void NoteFailedCall(FailureRecord* record, const char* what, uint32_t code);
// Writes the record as kFailedLinesValue (an empty list when it holds
// nothing); a failure to write is ignored, as for every value of the patch.
void SaveFailureRecord(const FailureRecord* record);

// Starts each entry of the closed queue in order, 10 ms apart, with the
// install directory as its working directory; waits for none. An entry that
// cannot be started is noted in `record` and the launch goes on.
void LaunchQueued(LaunchQueue* queue, const char* installDirectory, FailureRecord* record);

// ---- Command list (command_list.cpp, list_commands.cpp) ----------------------
// The command list's name in the patch archive.
inline constexpr char kListName[] = "Prepatch.lst";
// A line of the list holds at most this many characters.
constexpr uint32_t kLineLength = 255;
// The list is read whole into memory: one larger than this (some 300,000
// lines of a usual length) is not read and none of its lines is carried
// out. The bound keeps a hostile or mistaken size from costing the whole
// address space of a 32-bit process, which would end in the fatal report.
constexpr uint32_t kListMostBytes = 16u << 20;
// The reason recorded for a list over kListMostBytes.
inline constexpr char kListTooLarge[] =
    "the list is larger than the runner reads (16 MB): no line carried out";

// Reads kListName from `archive` and carries out its lines; every line that
// does not do what it says is noted in `record`. A missing or empty list
// does nothing; a list that cannot be read (damaged, short) or is larger
// than kListMostBytes does nothing and is noted. A null record notes nothing (here and below).
void RunCommandList(HANDLE archive, const char* installDirectory, LaunchQueue* queue,
                    FailureRecord* record);
// Carries out the lines of the list's `length` bytes (see command_list.cpp
// for the format).
void RunCommandLines(HANDLE archive, const char* list, uint32_t length,
                     const char* installDirectory, LaunchQueue* queue, FailureRecord* record);
// Reads the line at *position into `line` (kLineLength + 1 bytes, cleared
// first): up to a CR, LF or NUL, at most kLineLength characters; then skips
// every CR, LF and NUL that follows. *position always moves when it was
// below `length`.
void ReadListLine(const char* list, uint32_t length, uint32_t* position, char* line);
// Decides one line with the command table and carries it out. A line with
// a command word that is dropped or whose action fails is noted in `record`
// (null: not noted); a line with none is ignored. An extract line's file
// waits in the pending writes (below) until a line of another word, a full
// group or CommitPendingWrites puts it in place, and its failure is noted
// then, in list order.
void RunCommandLine(HANDLE archive, const char* line, const char* installDirectory,
                    LaunchQueue* queue, FailureRecord* record);

// The primitives of the commands (list_commands.cpp); the words and their
// rules are in the command table (command_table.h). `target` must fit in
// kPathSize (a path is never cut). Each returns NO_ERROR (0) when the line's
// aim is met, otherwise the failing call's code.
// Deletes the file at `target`. A target that is not there (nor its folder)
// is met: NO_ERROR. A folder or a read-only file there fails (5).
uint32_t DeleteTarget(const char* target);
// Writes the archive's file `argument` to `target` through the checked read,
// sector run by sector run, replacing a file there only once every byte is
// on the disk (VFileReplaceFile): a damaged file, one that ends short or
// claims more than the archive holds is never written. Codes: 2 when the
// archive has no such file, VELLUM_ERROR_FILE_CORRUPT or 38 from the read,
// the replacement's code (3 missing folder, 5 folder, read-only or held
// target, 112 full disk, ...).
uint32_t ExtractToTarget(HANDLE archive, const char* argument, const char* target);
// ExtractToTarget into `group` (VFileReplaceFileInGroup) when it is not
// null: NO_ERROR once the new file is whole in its temporary, held in the
// group; the target is replaced when the group is committed. The group
// must have room.
uint32_t ExtractIntoGroup(HANDLE archive, const char* argument, const char* target,
                          VFileReplaceGroup* group);

// The extract lines whose files wait in a replacement group, and the
// failures of extract lines among them, kept in list order
// (pending_writes.cpp): consecutive extract lines write their temporaries,
// and the group is committed before any other line acts, when it is full
// and at the end of the list. So the files reach the disk with a few
// flushes per group, and each still replaces its target only once whole.
// True when an extract line can join: the group and the lines have room.
bool PendingWritesHaveRoom();
// The group the next extract line writes into.
VFileReplaceGroup* PendingWriteGroup();
// Keeps `line` with its outcome so far: held (NO_ERROR, its file the
// group's last) or failed with `code`.
void KeepPendingLine(const char* line, uint32_t code, bool held);
// Commits the group and notes in `record`, in list order, every kept line
// that failed, at its writing or at the commit. Nothing to do when none is
// kept.
void CommitPendingWrites(FailureRecord* record);
// Makes the folder at `target`, one folder: its parent must be there (3
// otherwise; none is made on the way). A folder there already is met:
// NO_ERROR; a file there fails (183).
uint32_t MakeFolderTarget(const char* target);
// Removes the folder at `target` when it is empty but for the temporary
// files earlier runs left there, which go first (VFileSweepTemporaries). A
// folder that is not there (nor its parent) is met: NO_ERROR. One that
// holds anything else is never emptied: 145 (ERROR_DIR_NOT_EMPTY), all it
// holds kept; a file there fails (267).
uint32_t RemoveFolderTarget(const char* target);
// Applies the archive's delta entry `argument` to the file at `target`
// (VDeltaApply, after the folder's sweep): NO_ERROR when the file is the
// delta's version now (already, or once applied). A file that is neither
// version (or missing) gets the archive's whole copy `argument` +
// vdelta::kFallbackSuffix through ExtractToTarget when the patch carries
// one; without one it fails with VELLUM_ERROR_DELTA_SOURCE and is left as it
// is. Other codes: 2 when the archive has no such entry,
// VELLUM_ERROR_FILE_CORRUPT for a delta that does not decode,
// VELLUM_ERROR_DELTA_RESULT for one that decodes to another content (the
// old file stays in both), the replacement's codes.
uint32_t ApplyDeltaToTarget(HANDLE archive, const char* argument, const char* target);
// Writes the piece `argument` of the archive's shared entry to `target`
// (VDeltaExtractShared, after the folder's sweep), replacing a file there
// only once the piece is whole. Codes: 2 when the archive has no shared
// entry or it no such piece, VELLUM_ERROR_FILE_CORRUPT for one that does
// not decode, the replacement's codes.
uint32_t ExtractSharedToTarget(HANDLE archive, const char* argument, const char* target);

// Removes from the folder of `target` the temporary files that earlier runs
// left there (VFileSweepTemporaries), unless this run swept it already:
// ExtractToTarget calls it before each write. The run remembers its last 32
// folders (temporary_sweep.cpp). Its failure is not reported.
void SweepTargetFolder(const char* target);

// The entry of an "execute " line: the program part of `argument` in the
// install directory, quoted, then the rest of the argument as it stands. The
// program part is the argument's quoted first word when it begins with '"';
// otherwise the shortest blank-delimited prefix that names an existing file
// in the install directory (as written or with ".exe"); otherwise its first
// word. False when the program's path (install directory + "\" + program)
// does not fit in kPathSize or the entry does not fit in `size`. The
// program's path, unquoted, goes to `program` (kPathSize bytes) when given.
bool ProgramEntry(const char* installDirectory, const char* argument, char* entry, uint32_t size,
                  char* program = nullptr);

// The entry of a "doscmd " line: the value of "COMSPEC" (quoted when it holds
// a blank), " /c " and the argument as it stands. False when the variable is
// not set, empty or longer than a path, or the entry does not fit in `size`.
bool InterpreterEntry(const char* argument, char* entry, uint32_t size);

// ---- The run (patch_run.cpp) ----------------------------------------------------
// The exit codes of a run.
// Code 1 is the library's: its fatal error report ends the process with it.
enum PatchExit : int {
  kExitDone = 0,             // every line did what it says; the archive was good
  kExitLinesFailed = 2,      // some lines failed, or a program they queued did not
                             // start: see kFailedLinesValue (the updater started
                             // in their place is recorded, but is no line)
  kExitNoInstallFolder = 3,  // "InstallPath" is missing or empty: nothing was done
                             // or started
  kExitCorruptArchive = 4,   // the archive cannot be opened or is not the maker's
                             // (the box was shown; nothing was done or started)
};

// The whole run of the patch: settings, the own archive and its signature,
// the command list, the launch, the record of failures. Returns a PatchExit.
int PatchRun();

}  // namespace vpatch
