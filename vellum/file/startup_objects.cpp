// Creation of the process-wide objects before the program's entry, clean-up
// after it (see startup_objects.h).
#include "startup_objects.h"

#include <cstdlib>

VList gArchiveList;
VList gRequestQueue;
CRITICAL_SECTION gArchiveLock;
VList gOpenFileList;

namespace {
StartupEvent events[8];
size_t eventCount = 0;
bool keepArchiveLock = false;

void Record(StartupEvent event) {
  if (eventCount < sizeof events / sizeof events[0]) events[eventCount++] = event;
}

void CleanList(VList* list) {
  VListUnlinkAll(list);
  VLinkUnlink(&list->terminator);
}

void CleanArchiveList() {
  CleanList(&gArchiveList);
  Record(kCleanArchiveList);
}
void CleanRequestQueue() {
  CleanList(&gRequestQueue);
  Record(kCleanRequestQueue);
}
void CleanArchiveLock() {
  if (!keepArchiveLock) DeleteCriticalSection(&gArchiveLock);
  Record(kCleanArchiveLock);
}
void CleanOpenFileList() {
  CleanList(&gOpenFileList);
  Record(kCleanOpenFileList);
}

// One static object creates all four in their order; each creation registers
// its clean-up at once, so the exit handling runs them in reverse.
struct StartupObjects {
  StartupObjects() {
    VListInit(&gArchiveList);
    Record(kCreateArchiveList);
    std::atexit(CleanArchiveList);
    VListInit(&gRequestQueue);
    Record(kCreateRequestQueue);
    std::atexit(CleanRequestQueue);
    InitializeCriticalSection(&gArchiveLock);
    Record(kCreateArchiveLock);
    std::atexit(CleanArchiveLock);
    VListInit(&gOpenFileList);
    Record(kCreateOpenFileList);
    std::atexit(CleanOpenFileList);
  }
};
StartupObjects startupObjects;
}  // namespace

void KeepArchiveLockAtExit() { keepArchiveLock = true; }

const StartupEvent* StartupEvents(size_t* count) {
  *count = eventCount;
  return events;
}
