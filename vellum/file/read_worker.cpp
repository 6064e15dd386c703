// The read worker's thread: its start, its loop, and its stop at process exit.
//
// Exit. The worker is never stopped while the process runs, but its thread
// must not outlive what it uses: at exit the start-up objects' clean-ups
// delete gArchiveLock and empty the lists, and the platform's objects (its
// wake event among them) go after that. So StartReadWorker registers a stop
// with the exit handling; registered after the start-up objects', it runs
// before their clean-ups. The stop asks the worker to end and waits until it
// has: the worker ends at its next look at the queue, at the latest when its
// current read is done, and touches no list after that. A worker that does
// not end in time (one held up on gArchiveLock by a thread that exits while
// holding it) keeps the lock from being deleted under it.
#include <atomic>
#include <cstdlib>

#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {

// Set once by StartReadWorker; never closed.
std::atomic<HANDLE> gWorkerThread{nullptr};
std::atomic<DWORD> gWorkerThreadId{0};
// Auto-reset: a setting while the worker is busy makes its next wait return.
std::atomic<HANDLE> gWakeEvent{nullptr};
// Set by the stop at exit; never cleared.
std::atomic<bool> gStopping{false};

// Guarded by gArchiveLock.
RequestChooser gChooser = NextRequest;
// The archive the worker is reading without the lock, and whether one of its
// file records was destroyed meanwhile (its cache is then emptied after the
// read).
ARCHIVEREC* gArchiveInRead = nullptr;
bool gForgetAfterRead = false;

// How long the stop at exit waits for the worker's current read.
constexpr DWORD kStopWait = 10000;

void StopReadWorker() {
  gStopping.store(true);
  WakeReadWorker();
  if (OnReadWorkerThread()) return;  // the worker itself is ending the process
  if (WaitForSingleObject(gWorkerThread.load(), kStopWait) != WAIT_OBJECT_0) {
    KeepArchiveLockAtExit();
  }
}

// Takes `request` up: the worker's state notes its archive and position, and
// it leaves the queue (so that its successor becomes ready).
void TakeUp(REQUEST* request, ARCHIVEREC** lastArchive, uint32_t* lastDiskPosition) {
  *lastArchive = request->file->archive;
  *lastDiskPosition = request->diskPosition;
  VLinkUnlink(&request->link);
  gArchiveInRead = *lastArchive;
}

void ReadDone(ARCHIVEREC* archive) {
  gArchiveInRead = nullptr;
  if (gForgetAfterRead) {
    archive->cacheOwner = nullptr;
    gForgetAfterRead = false;
  }
}

}  // namespace

BOOL StartReadWorker() {
  if (gWorkerThread.load() != nullptr) return TRUE;
  if (gWakeEvent.load() == nullptr) gWakeEvent.store(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (gWakeEvent.load() == nullptr) return FALSE;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReadWorkerThread, nullptr, 0, &id);
  if (thread == nullptr) return FALSE;
  gWorkerThreadId.store(id);
  gWorkerThread.store(thread);
  SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
  std::atexit(StopReadWorker);
  return TRUE;
}

DWORD WINAPI ReadWorkerThread(LPVOID parameter) {
  (void)parameter;
  // The worker's own state: what it read last.
  ARCHIVEREC* lastArchive = nullptr;
  uint32_t lastDiskPosition = 0;
  for (;;) {
    EnterCriticalSection(&gArchiveLock);
    if (gStopping.load()) break;
    REQUEST* request = gChooser(&gRequestQueue, lastArchive, lastDiskPosition, GetTickCount());
    if (request == nullptr) {
      LeaveCriticalSection(&gArchiveLock);
      WaitForSingleObject(gWakeEvent.load(), kWorkerIdleWait);
      continue;
    }
    TakeUp(request, &lastArchive, &lastDiskPosition);
    LeaveCriticalSection(&gArchiveLock);

    request->result = ReadRange(request->file, request->position, request->buffer, request->length);

    EnterCriticalSection(&gArchiveLock);
    ReadDone(lastArchive);
    // Ending: nobody is woken, as the waiter would run on into the exit's
    // clean-up; the request is left as it is.
    if (gStopping.load()) break;
    HANDLE event = request->event;
    // A request with an event but not to be freed is its waiter's from the
    // moment the event is set.
    if (request->freeWhenDone) DestroyAndFreeRequest(request);
    LeaveCriticalSection(&gArchiveLock);
    if (event != nullptr) SetEvent(event);
  }
  LeaveCriticalSection(&gArchiveLock);
  return 0;
}

bool ReadWorkerServing() { return gWorkerThread.load() != nullptr && !gStopping.load(); }

void WakeReadWorker() {
  HANDLE wake = gWakeEvent.load();
  if (wake != nullptr) SetEvent(wake);
}

bool OnReadWorkerThread() {
  const DWORD id = gWorkerThreadId.load();
  return id != 0 && id == GetCurrentThreadId();
}

HANDLE ReadWorkerThreadHandle() { return gWorkerThread.load(); }

void ForgetCachedSector(ARCHIVEREC* archive) {
  if (archive == gArchiveInRead) {
    gForgetAfterRead = true;
  } else {
    archive->cacheOwner = nullptr;
  }
}

void SetRequestChooser(RequestChooser chooser) { gChooser = chooser != nullptr ? chooser : NextRequest; }
