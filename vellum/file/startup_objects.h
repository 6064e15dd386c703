// The archive module's process-wide lists and lock, the library's only
// start-up objects. They are created before the program's entry runs, in this
// order, each registering its clean-up with the run-time's exit handling, so
// the clean-ups run after the entry returns in the reverse order:
//   1. gArchiveList    archives open, by priority
//   2. gRequestQueue   read requests waiting for the read worker
//   3. gArchiveLock    the archive module's re-entrant global lock
//   4. gOpenFileList   files open in archives
// A list's clean-up unlinks every node (nodes are not freed) and then its own
// terminator, leaving both terminator fields 0; the lock's deletes it.
// Guarded by gArchiveLock, which callers take.
#pragma once

#include "vapi.h"

extern VList gArchiveList;
extern VList gRequestQueue;
extern CRITICAL_SECTION gArchiveLock;
extern VList gOpenFileList;

// Leaves gArchiveLock in place at exit (its clean-up then deletes nothing):
// for a thread that may still wait on it, such as a read worker that did not
// end in time. Called from the exit handling, before the lock's clean-up.
void KeepArchiveLockAtExit();

// What start-up and exit did, in order, so that tests can see it.
enum StartupEvent : uint8_t {
  kCreateArchiveList = 1,
  kCreateRequestQueue,
  kCreateArchiveLock,
  kCreateOpenFileList,
  kCleanOpenFileList,
  kCleanArchiveLock,
  kCleanRequestQueue,
  kCleanArchiveList,
};
// The events so far and their number.
const StartupEvent* StartupEvents(size_t* count);
