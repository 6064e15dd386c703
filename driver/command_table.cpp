// The command table: the words of the list, each with its rule and its
// action, and the one decision on a line that the runner and the dry run
// share.
#include "command_table.h"

namespace vpatch {
namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `line` begins with `word` (lower case, its blank included).
bool BeginsWithWord(const char* line, const char* word) {
  for (; *word != '\0'; ++line, ++word) {
    if (FoldCase(*line) != *word) return false;
  }
  return true;
}

// ---- The rules and actions of the words ---------------------------------------

// A line that acts on its target needs the whole path (a cut one names
// another file) and nothing in the target's way (the row's use says what
// that is).
LineDrop DecideTarget(const char* installDirectory, LineDecision* decision) {
  if (!decision->parsed.targetFits) return LineDrop::kTargetTooLong;
  return CheckTarget(installDirectory, decision->parsed.target, decision->row->use);
}

// A folder word acts only below the install folder: never on the install
// folder itself (an empty one could be removed) nor beside it.
LineDrop DecideFolder(const char* installDirectory, LineDecision* decision) {
  if (!NamesFolderBelow(decision->parsed.argument)) return LineDrop::kNotBelowInstall;
  return DecideTarget(installDirectory, decision);
}

uint32_t RemoveTarget(const LineDecision& decision, const ListEffects& effects) {
  return effects.removeFile(effects.context, decision.parsed.target);
}

uint32_t WriteTarget(const LineDecision& decision, const ListEffects& effects) {
  return effects.writeFromArchive(effects.context, decision.parsed.argument,
                                  decision.parsed.target);
}

uint32_t MakeFolder(const LineDecision& decision, const ListEffects& effects) {
  return effects.makeFolder(effects.context, decision.parsed.target);
}

uint32_t RemoveFolder(const LineDecision& decision, const ListEffects& effects) {
  return effects.removeFolder(effects.context, decision.parsed.target);
}

uint32_t PatchTarget(const LineDecision& decision, const ListEffects& effects) {
  return effects.applyDelta(effects.context, decision.parsed.argument, decision.parsed.target);
}

uint32_t WriteSharedTarget(const LineDecision& decision, const ListEffects& effects) {
  return effects.writeShared(effects.context, decision.parsed.argument, decision.parsed.target);
}

// The entry holds the arguments too; only its program path must fit, and
// it must not be reached through a link.
LineDrop DecideProgram(const char* installDirectory, LineDecision* decision) {
  char program[kPathSize];
  if (!ProgramEntry(installDirectory, decision->parsed.argument, decision->entry,
                    sizeof decision->entry, program)) {
    return LineDrop::kProgramTooLong;
  }
  return CheckProgram(installDirectory, program);
}

LineDrop DecideInterpreter(const char*, LineDecision* decision) {
  return InterpreterEntry(decision->parsed.argument, decision->entry, sizeof decision->entry)
             ? LineDrop::kNone
             : LineDrop::kNoInterpreter;
}

// Every queueing word's action: its entry, for which the decision found room.
uint32_t QueueEntry(const LineDecision& decision, const ListEffects& effects) {
  return effects.queueEntry(effects.context, decision.entry);
}

// ---- The runner's effects ---------------------------------------------------------

uint32_t RunnerRemove(void*, const char* target) { return DeleteTarget(target); }

uint32_t RunnerWrite(void* context, const char* name, const char* target) {
  const RunnerContext& runner = *static_cast<RunnerContext*>(context);
  return ExtractIntoGroup(runner.archive, name, target, runner.group);
}

uint32_t RunnerDelta(void* context, const char* name, const char* target) {
  return ApplyDeltaToTarget(static_cast<RunnerContext*>(context)->archive, name, target);
}

uint32_t RunnerShared(void* context, const char* name, const char* target) {
  return ExtractSharedToTarget(static_cast<RunnerContext*>(context)->archive, name, target);
}

// The decision found room; a queue that has none after all is full.
uint32_t RunnerQueue(void* context, const char* entry) {
  return AppendToLaunchQueue(static_cast<RunnerContext*>(context)->queue, entry)
             ? NO_ERROR
             : ERROR_INSUFFICIENT_BUFFER;
}

uint32_t RunnerMakeFolder(void*, const char* target) { return MakeFolderTarget(target); }

uint32_t RunnerRemoveFolder(void*, const char* target) { return RemoveFolderTarget(target); }

}  // namespace

// The words, in the order they are tried: the seed's four, then the folder
// words, then "delta ". "makedir" and "removedir" rather than a shell's short
// names: a "doscmd " line may well run the interpreter's own folder
// commands, whose rules differ (one of them empties a folder), and the list
// should not look as if it did. "delta " replaces a file as "extract " does,
// so its target is checked the same way (kWrite); so does "shared ", which
// writes a file the archive's shared entry carries among many small ones.
const CommandRow kCommandTable[] = {
    {ListCommand::kDelete, "delete ", CommandKind::kActsAtOnce, TargetUse::kDelete, DecideTarget,
     RemoveTarget, "delete old.dll"},
    {ListCommand::kExtract, "extract ", CommandKind::kActsAtOnce, TargetUse::kWrite, DecideTarget,
     WriteTarget, "extract Data\\new.dat"},
    {ListCommand::kExecute, "execute ", CommandKind::kQueuesCommandLine, TargetUse::kNoTarget,
     DecideProgram, QueueEntry, "execute setup.exe -q"},
    {ListCommand::kDoscmd, "doscmd ", CommandKind::kQueuesCommandLine, TargetUse::kNoTarget,
     DecideInterpreter, QueueEntry, "doscmd del *.tmp"},
    {ListCommand::kMakeFolder, "makedir ", CommandKind::kActsAtOnce, TargetUse::kMakeFolder,
     DecideFolder, MakeFolder, "makedir Data\\Maps"},
    {ListCommand::kRemoveFolder, "removedir ", CommandKind::kActsAtOnce, TargetUse::kRemoveFolder,
     DecideFolder, RemoveFolder, "removedir Old Maps"},
    {ListCommand::kDelta, "delta ", CommandKind::kActsAtOnce, TargetUse::kWrite, DecideTarget,
     PatchTarget, "delta Game.exe"},
    {ListCommand::kShared, "shared ", CommandKind::kActsAtOnce, TargetUse::kWrite, DecideTarget,
     WriteSharedTarget, "shared Data\\icon.svg"},
};
const uint32_t kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

const CommandRow* CommandRowOf(ListCommand command) {
  for (const CommandRow& row : kCommandTable) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

const CommandRow* MatchCommandWord(const char* line) {
  for (const CommandRow& row : kCommandTable) {
    if (BeginsWithWord(line, row.word)) return &row;
  }
  return nullptr;
}

const char* CommandKindText(CommandKind kind) {
  switch (kind) {
    case CommandKind::kActsAtOnce: return "acts at once";
    case CommandKind::kQueuesCommandLine: break;
  }
  return "queues a command line";
}

const char* LineDropText(LineDrop drop) {
  switch (drop) {
    case LineDrop::kNone: return "";
    case LineDrop::kNoCommandWord: return "no command word: ignored";
    case LineDrop::kNoInstallFolder:
      return NoInstallFolderText(false);
    case LineDrop::kTargetTooLong:
      return "the target path does not fit a path (259 characters): dropped";
    case LineDrop::kProgramTooLong:
      return "the program's path does not fit a path (259 characters): dropped";
    case LineDrop::kNoInterpreter:
      return "COMSPEC is not set (or too long), or the entry is too long: dropped";
    case LineDrop::kQueueFull: return "the entry does not fit the launch queue (1024 bytes): dropped";
    case LineDrop::kThroughLink:
      return "refused: the path meets a link, which could lead outside the install folder";
    case LineDrop::kReplaceTooLong:
      return "refused: the path and the runner's temporary name beside it do not fit in 259 "
             "characters";
    case LineDrop::kFolderThere: return "refused: a folder is there";
    case LineDrop::kReadOnlyThere: return "refused: the file there is read-only";
    case LineDrop::kNotBelowInstall:
      return "refused: the path names no folder below the install folder";
    case LineDrop::kFileThere: return "refused: a file is there, where the folder would be made";
    case LineDrop::kFileNotFolder: break;
  }
  return "refused: a file is there, not a folder";
}

uint32_t LineDropCode(LineDrop drop) {
  switch (drop) {
    case LineDrop::kThroughLink: return kErrorStoppedOnLink;
    case LineDrop::kReplaceTooLong: return ERROR_FILENAME_EXCED_RANGE;
    case LineDrop::kFolderThere:
    case LineDrop::kReadOnlyThere: return ERROR_ACCESS_DENIED;
    case LineDrop::kNotBelowInstall: return ERROR_BAD_PATHNAME;
    case LineDrop::kFileThere: return ERROR_ALREADY_EXISTS;
    case LineDrop::kFileNotFolder: return ERROR_DIRECTORY;
    default: return NO_ERROR;
  }
}

void DecideLine(const char* line, const char* installDirectory, const LaunchQueue* queue,
                LineDecision* decision) {
  decision->entry[0] = '\0';
  ParseListLine(line, installDirectory, &decision->parsed);
  decision->row = CommandRowOf(decision->parsed.command);
  if (decision->row == nullptr) {
    decision->drop = LineDrop::kNoCommandWord;
    return;
  }
  // Every word acts in the install folder; with none, no line acts.
  if (installDirectory[0] == '\0') {
    decision->drop = LineDrop::kNoInstallFolder;
    return;
  }
  decision->drop = decision->row->decide(installDirectory, decision);
  if (decision->drop == LineDrop::kNone && decision->row->kind == CommandKind::kQueuesCommandLine &&
      !LaunchQueueHasRoom(queue, decision->entry)) {
    decision->drop = LineDrop::kQueueFull;
  }
}

ListEffects RunnerEffects(RunnerContext* context) {
  return ListEffects{context,          RunnerRemove,       RunnerWrite, RunnerQueue,
                     RunnerMakeFolder, RunnerRemoveFolder, RunnerDelta, RunnerShared};
}

}  // namespace vpatch
