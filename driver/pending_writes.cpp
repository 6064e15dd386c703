// The extract lines that wait for their replacement group's commit (see
// driver.h): the group, and the lines in list order with what became of
// each, so that the record of failures keeps the list's order.
#include "driver.h"

namespace vpatch {
namespace {

struct PendingLine {
  char text[kLineLength + 1];
  uint32_t code;   // its failure, or NO_ERROR
  int32_t held;    // its file's index in the group, or -1
};

// The run is one thread and commits before it ends: one record for its
// whole life, of fixed size (no line of the list costs memory).
struct PendingWrites {
  VFileReplaceGroup group;
  PendingLine lines[VREPLACE_GROUP_FILES];
  uint32_t count;
};

PendingWrites gPending;

void TakeResult(void*, uint32_t index, uint32_t code) {
  for (uint32_t i = 0; i < gPending.count; ++i) {
    if (gPending.lines[i].held == static_cast<int32_t>(index)) gPending.lines[i].code = code;
  }
}

}  // namespace

bool PendingWritesHaveRoom() {
  return gPending.count < VREPLACE_GROUP_FILES && !VFileReplaceGroupFull(&gPending.group);
}

VFileReplaceGroup* PendingWriteGroup() { return &gPending.group; }

void KeepPendingLine(const char* line, uint32_t code, bool held) {
  PendingLine& kept = gPending.lines[gPending.count++];
  VStrCopy(kept.text, line, sizeof kept.text);
  kept.code = code;
  kept.held = held ? static_cast<int32_t>(gPending.group.count) - 1 : -1;
}

void CommitPendingWrites(FailureRecord* record) {
  if (gPending.count == 0) return;
  VFileCommitReplaceGroup(&gPending.group, TakeResult, nullptr);
  for (uint32_t i = 0; i < gPending.count; ++i) {
    if (gPending.lines[i].code != NO_ERROR) {
      NoteFailedCall(record, gPending.lines[i].text, gPending.lines[i].code);
    }
  }
  gPending.count = 0;
}

}  // namespace vpatch
