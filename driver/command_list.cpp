// The command list (kListName): reading it from the archive, cutting it into
// lines and handing each line to the command table (command_table.h).
//
// Format notes. The list is 8-bit text of the archive file's size, with no
// header and no terminator. A line ends at CR, LF or NUL or at the end of
// the data, and holds at most 255 characters: a longer one is cut there and
// its rest read as the next line. Every CR, LF and NUL after a line is
// skipped, so CR LF, lone CRs or LFs, NULs and empty lines all separate
// lines alike. A line is a word of the command table with its blank,
// matched without regard to ASCII case, then the argument: what follows the
// line's first blank, further blanks skipped, to the end of the line. Any
// other line is ignored.
#include "command_table.h"

namespace vpatch {
namespace {

const char kSourceName[] = "Prepatch";
// The memory manager's tags of the list buffer.
constexpr int32_t kListAllocLine = 95;
constexpr int32_t kListFreeLine = 172;

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

void RunCommandList(HANDLE archive, const char* installDirectory, LaunchQueue* queue,
                    FailureRecord* record) {
  HANDLE list = nullptr;
  if (!VFileOpenFile(archive, kListName, 0, &list)) return;
  const uint32_t size = VFileGetFileSize(list, nullptr);
  if (size > kListMostBytes) {
    NoteFailure(record, kListName, kListTooLarge);
    VFileCloseFile(list);
    return;
  }
  // The list is read whole, through the checked read: a damaged list is not
  // carried out with zeros in its place. Its last byte is read first, so a
  // size that the archive cannot hold is found before the buffer is taken.
  char last = 0;
  if (size != 0 && !VFileReadFileChecked(list, size - 1, &last, 1, nullptr)) {
    NoteFailedCall(record, kListName, GetLastError());
    VFileCloseFile(list);
    return;
  }
  char* text = static_cast<char*>(VMemAlloc(size, kSourceName, kListAllocLine, 0));
  if (size != 0 && VFileReadFileChecked(list, 0, text, size, nullptr)) {
    RunCommandLines(archive, text, size, installDirectory, queue, record);
  } else if (size != 0) {
    NoteFailedCall(record, kListName, GetLastError());
  }
  VMemFree(text, kSourceName, kListFreeLine, 0);
  VFileCloseFile(list);
}

void RunCommandLines(HANDLE archive, const char* list, uint32_t length,
                     const char* installDirectory, LaunchQueue* queue, FailureRecord* record) {
  uint32_t position = 0;
  while (position < length) {
    char line[kLineLength + 1];
    ReadListLine(list, length, &position, line);
    RunCommandLine(archive, line, installDirectory, queue, record);
  }
  CommitPendingWrites(record);
}

void ReadListLine(const char* list, uint32_t length, uint32_t* position, char* line) {
  VMemZero(line, kLineLength + 1);
  uint32_t p = *position;
  uint32_t count = 0;
  while (p < length && count < kLineLength && !IsLineEnd(list[p])) line[count++] = list[p++];
  while (p < length && IsLineEnd(list[p])) ++p;
  *position = p;
}

void ParseListLine(const char* line, const char* installDirectory, ListLine* parsed) {
  VMemZero(parsed, sizeof *parsed);
  if (const char* blank = VStrChr(line, ' ', FALSE)) {
    const char* start = blank + 1;
    while (*start == ' ') ++start;
    VStrCopy(parsed->argument, start, sizeof parsed->argument);
    // A target that does not fit is not cut: a delete or extract line is
    // dropped.
    parsed->targetFits = ComposeText(parsed->target, sizeof parsed->target,
                                     {installDirectory, "\\", parsed->argument});
  }
  const CommandRow* row = MatchCommandWord(line);
  parsed->command = row != nullptr ? row->command : ListCommand::kNone;
}

void RunCommandLine(HANDLE archive, const char* line, const char* installDirectory,
                    LaunchQueue* queue, FailureRecord* record) {
  LineDecision decision;
  DecideLine(line, installDirectory, queue, &decision);
  if (decision.drop == LineDrop::kNoCommandWord) return;
  // Extract lines one after another write into one group; any other line
  // (a delta or a delete may read or remove what they write) acts once
  // their files are in place, and its failure is noted after theirs.
  const bool grouped = decision.drop == LineDrop::kNone &&
                       decision.row->command == ListCommand::kExtract;
  if (!grouped || !PendingWritesHaveRoom()) CommitPendingWrites(record);
  if (decision.drop != LineDrop::kNone) {
    // A refusal has the code the system's call would give; the others
    // their own text.
    const uint32_t refusal = LineDropCode(decision.drop);
    if (refusal != NO_ERROR) {
      NoteFailedCall(record, line, refusal);
    } else {
      NoteFailure(record, line, LineDropText(decision.drop));
    }
    return;
  }
  RunnerContext context = {archive, queue, grouped ? PendingWriteGroup() : nullptr};
  const uint32_t held = grouped ? PendingWriteGroup()->count : 0;
  const uint32_t code = decision.row->act(decision, RunnerEffects(&context));
  if (grouped) {
    KeepPendingLine(line, code, code == NO_ERROR && PendingWriteGroup()->count == held + 1);
  } else if (code != NO_ERROR) {
    NoteFailedCall(record, line, code);
  }
}

}  // namespace vpatch
