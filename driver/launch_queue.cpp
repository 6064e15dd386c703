// The launch queue and the launch of its command lines.
#include "driver.h"

namespace vpatch {

void ClearLaunchQueue(LaunchQueue* queue) {
  VMemZero(queue->bytes, kLaunchQueueSize);
  queue->position = 0;
}

bool LaunchQueueHasRoom(const LaunchQueue* queue, const char* entry) {
  const uint32_t length = VStrLen(entry);
  // The entry, its NUL and the closing NUL behind it must fit.
  return length != 0 && length + 2 <= kLaunchQueueSize - queue->position;
}

bool AppendToLaunchQueue(LaunchQueue* queue, const char* entry) {
  if (!LaunchQueueHasRoom(queue, entry)) return false;
  const uint32_t length = VStrLen(entry);
  queue->position += VStrCopy(queue->bytes + queue->position, entry, length + 1) + 1;
  return true;
}

bool AppendDefaultEntry(LaunchQueue* queue, const char* installDirectory) {
  if (installDirectory[0] == '\0') return false;
  char entry[kComposedSize];
  return ComposeText(entry, sizeof entry,
                     {"\"", installDirectory, "\\", kProductIdentity.updaterProgram, "\""}) &&
         AppendToLaunchQueue(queue, entry);
}

void CloseLaunchQueue(LaunchQueue* queue) { queue->bytes[queue->position] = '\0'; }

void LaunchQueued(LaunchQueue* queue, const char* installDirectory, FailureRecord* record) {
  for (char* entry = queue->bytes; *entry != '\0'; entry += VStrLen(entry) + 1) {
    STARTUPINFOA startup;
    VMemZero(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessA(nullptr, entry, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                       installDirectory, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      NoteFailedCall(record, entry, GetLastError());
    }
    Sleep(10);
  }
}

}  // namespace vpatch
