// The record of what a run could not do: a string list written under the
// patch key, so that a support person or the updater can see which lines
// failed and why. Each element is the line, a tab and the reason; the list
// is written by every run that reaches its end, empty when nothing failed,
// so a record never outlives the run it describes.
#include "driver.h"

namespace vpatch {
namespace {

// Room kept for the last element of a full record: "(more)", a tab and
// the count of failures that did not fit.
constexpr uint32_t kTailRoom = 64;
// A reason's text, as the error texts and the runner's own fit in.
constexpr uint32_t kReasonSize = 512;

// Appends `text` to the record's bytes at *at, up to `end`, turning line
// breaks and tabs (which would split an element when read) into blanks.
bool AppendText(FailureRecord* record, uint32_t* at, uint32_t end, const char* text) {
  for (; *text != '\0'; ++text) {
    if (*at >= end) return false;
    const char c = *text;
    record->bytes[(*at)++] = c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
  }
  return true;
}

// Appends one element (what, a tab, the reason, its NUL) when it fits
// before `end`.
bool AppendElement(FailureRecord* record, uint32_t end, const char* what, const char* reason) {
  uint32_t at = record->length;
  if (!AppendText(record, &at, end, what) || at >= end) return false;
  record->bytes[at++] = '\t';
  if (!AppendText(record, &at, end, reason) || at >= end) return false;
  record->bytes[at++] = '\0';
  record->length = at;
  ++record->kept;
  return true;
}

}  // namespace

void ClearFailureRecord(FailureRecord* record) {
  VMemZero(record->bytes, sizeof record->bytes);
  record->length = 0;
  record->count = 0;
  record->kept = 0;
}

void NoteFailure(FailureRecord* record, const char* what, const char* reason) {
  if (record == nullptr) return;
  ++record->count;
  // The closing NUL and the tail's room stay free.
  if (record->count == record->kept + 1) {
    AppendElement(record, kFailureRecordSize - 1 - kTailRoom, what, reason);
  }
}

void NoteFailedCall(FailureRecord* record, const char* what, uint32_t code) {
  if (record == nullptr) return;
  char text[kReasonSize];
  if (!VErrGetErrorStr(code, text, sizeof text)) text[0] = '\0';
  // The system's texts end with a line break (and some with a blank).
  uint32_t length = VStrLen(text);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  char reason[kReasonSize + 32];
  wsprintfA(reason, code > 0xFFFFu ? "%s%s(error 0x%08lX)" : "%s%s(error %lu)", text,
            length > 0 ? " " : "", static_cast<unsigned long>(code));
  NoteFailure(record, what, reason);
}

void SaveFailureRecord(const FailureRecord* record) {
  FailureRecord list = *record;
  if (list.count > list.kept) {
    char more[64];
    wsprintfA(more, "%lu more failures were not recorded",
              static_cast<unsigned long>(list.count - list.kept));
    AppendElement(&list, kFailureRecordSize - 1, "(more)", more);
  }
  // The list's closing NUL; an empty list is that NUL alone.
  list.bytes[list.length] = '\0';
  VRegSaveData(kProductIdentity.patchKey, kFailedLinesValue, VREG_SECOND_ROOT | VREG_STRING_LIST,
               list.bytes, list.length + 1);
}

}  // namespace vpatch
