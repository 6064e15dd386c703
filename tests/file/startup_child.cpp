// Shows what the library's start-up did before main and what its exit
// handling did after main returned.
#include <cstdio>
#include <cstdlib>

#include "file/startup_objects.h"

namespace {
void PrintEvents(const char* when) {
  size_t count = 0;
  const StartupEvent* events = StartupEvents(&count);
  std::printf("%s:", when);
  for (size_t i = 0; i < count; ++i) std::printf(" %d", events[i]);
  std::printf("\n");
}

bool Cleared(const VList& list) {
  return list.terminator.prevLink == nullptr && list.terminator.next == nullptr;
}

// Registered before the library's objects exist, so it runs after all of
// their clean-ups.
void AfterExitHandling() {
  PrintEvents("after exit");
  std::printf("terminators cleared: %s\n",
              Cleared(gArchiveList) && Cleared(gRequestQueue) && Cleared(gOpenFileList) ? "yes"
                                                                                         : "no");
  std::fflush(stdout);
}

struct EarlyObserver {
  EarlyObserver() { std::atexit(AfterExitHandling); }
};
__attribute__((init_priority(101))) EarlyObserver earlyObserver;
}  // namespace

int main() {
  PrintEvents("at entry");
  bool empty = reinterpret_cast<intptr_t>(gArchiveList.terminator.next) < 0 &&
               reinterpret_cast<intptr_t>(gRequestQueue.terminator.next) < 0 &&
               reinterpret_cast<intptr_t>(gOpenFileList.terminator.next) < 0;
  EnterCriticalSection(&gArchiveLock);
  EnterCriticalSection(&gArchiveLock);  // re-entrant
  LeaveCriticalSection(&gArchiveLock);
  LeaveCriticalSection(&gArchiveLock);
  std::printf("lists empty at entry: %s\n", empty ? "yes" : "no");
  std::fflush(stdout);
  return 0;
}
