// The read worker: one background thread that reads the archives lying on
// CD-ROM drives for the threads that ask, in the order their bytes lie in
// the host file rather than the order of asking.
//
// A reader (VFileReadFile) cuts its read into chunks, queues one REQUEST per
// chunk in gRequestQueue (file/startup_objects.h) and waits on an event. The
// worker takes the queued requests one at a time, each chosen by
// NextRequest, and reads it with ReadRange without holding gArchiveLock: only
// the worker reads such archives, so their one-sector caches, sector offset
// tables and handle positions have one user.
//
// Locking: gArchiveLock guards the queue, the request counter, the records'
// references and the worker's start and stop. The worker holds it while it
// chooses and unlinks a request and while it destroys a served one; never
// while it reads.
#pragma once

#include <stdint.h>

#include "vapi.h"
#include "file/file.h"

// Reads are cut into requests of at most this many bytes.
constexpr uint32_t kRequestChunkSize = 0x20000;
// The time-out of a reader's requests, in milliseconds: practically none.
constexpr uint32_t kReaderTimeout = 0x7FFFFFFFu;
// The worker's wait for work when nothing is ready, in milliseconds.
constexpr uint32_t kWorkerIdleWait = 250;
// A request due within this many milliseconds (or overdue) goes first.
constexpr uint32_t kUrgentWithin = 1000;
// Requests behind the sweep are put this far after it.
constexpr uint32_t kBehindSweep = 0x8000000u;
// The distance of every request of another archive than the last one read.
constexpr uint32_t kOtherArchive = 0xFFFFFFFEu;
// No request chosen: the distance and the time left it starts from.
constexpr uint32_t kFarthest = 0xFFFFFFFFu;

// One queued read. Allocated zero-filled (tag "REQUEST") by QueueRequest and
// linked at the tail of gRequestQueue; unlinked by the worker when it takes
// the request up. Freed with VMemFree(request, "REQUEST", VERR_LINE_OBJECT, 0)
// after DestroyRequest: by the worker right after serving it when
// freeWhenDone is set, else by the thread that waited on `event`.
struct REQUEST {
  VLink link;             // in gRequestQueue while queued
  HANDLE event;           // set when the request is done; null: none
  FILEREC* file;          // holds one reference on the file
  uint32_t position;      // where in the file the read starts
  uint32_t diskPosition;  // ordering estimate: the file's data offset + position / 2
  uint32_t deadline;      // tick count at queueing + time-out (wrapping)
  uint8_t* buffer;
  uint32_t length;
  BOOL freeWhenDone;
  uint32_t result;        // bytes produced; written by the worker
  uint32_t id;            // never 0
  uint32_t afterId;       // the request that must be taken up first; 0: none
};

// ---- Queueing (request_queue.cpp) ---------------------------------------------

// Queues a read of `length` bytes of `file` from `position` into `buffer`,
// due `timeout` milliseconds from now, to be taken up only after the request
// `afterId` (0: at any time). Takes one reference on the file. Wakes the
// worker when `wake` is set. Returns the request, its id in *idOut when
// given; null with error 87 for a null file or buffer. Takes gArchiveLock;
// a caller that does not hold it on must not touch a freeWhenDone request
// after the call (the worker may have served and freed it).
REQUEST* QueueRequest(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length,
                      uint32_t timeout, uint32_t afterId, HANDLE event, BOOL freeWhenDone,
                      BOOL wake, uint32_t* idOut);
// Releases the request's reference on its file (the last one destroys the
// file record) and unlinks the request if it is still queued. The caller then
// frees it. Requires gArchiveLock.
void DestroyRequest(REQUEST* request);
// DestroyRequest, then the record freed.
void DestroyAndFreeRequest(REQUEST* request);

// The last request id given (0 before the first). Requires gArchiveLock;
// tests set it to see the numbers wrap.
uint32_t LastRequestId();
void SetLastRequestId(uint32_t id);

// ---- Order (request_order.cpp) --------------------------------------------------
// Pure functions of the queue, the worker's last archive and disk position,
// and the time: they read the requests and change nothing.

// Whether `request` may be chosen: it names no predecessor, or its
// predecessor has left the queue (been taken up).
bool IsRequestReady(const VList* queue, const REQUEST* request);

struct RequestChoice {
  REQUEST* nearest;    // least distance along the sweep; null: none ready
  REQUEST* urgent;     // least time left; null: none ready
  uint32_t timeLeft;   // the urgent one's, in milliseconds (0: due or overdue)
};

// Walks the ready requests from the oldest to the newest. Distance: on the
// last archive, how far diskPosition lies ahead of one sector (of that
// archive) behind lastDiskPosition, or, for a request further behind, its
// position plus kBehindSweep (32-bit wrap); on any other archive
// kOtherArchive. Time left: deadline - now while the deadline lies ahead
// (now - deadline taken as unsigned is 0x7FFFFFFF or more), else 0. On equal
// distances or times the newer request wins.
RequestChoice ChooseRequest(const VList* queue, const ARCHIVEREC* lastArchive,
                            uint32_t lastDiskPosition, uint32_t now);

// The request the worker takes next: the urgent one when its time left is
// kUrgentWithin or less, else the nearest; null when none is ready.
REQUEST* NextRequest(const VList* queue, const ARCHIVEREC* lastArchive, uint32_t lastDiskPosition,
                     uint32_t now);

// ---- The worker (read_worker.cpp) -------------------------------------------------

// Starts the worker once: its wake event (auto-reset), the thread at
// THREAD_PRIORITY_ABOVE_NORMAL, and its stop at process exit. Later calls
// return TRUE at once. FALSE when the thread cannot be made; archives on
// CD-ROM drives are then read in the caller's thread. Requires gArchiveLock.
BOOL StartReadWorker();

// The worker's thread function; `parameter` is not used. It ends only at
// process exit.
DWORD WINAPI ReadWorkerThread(LPVOID parameter);

// Whether reads of archives on CD-ROM drives go to the worker: it runs and is
// not stopping. Requires gArchiveLock.
bool ReadWorkerServing();

// Wakes the worker (a wait for work returns at once). No worker: nothing.
void WakeReadWorker();

// Whether the calling thread is the worker.
bool OnReadWorkerThread();

// The worker thread's handle, or null before it is started. Never closed.
HANDLE ReadWorkerThreadHandle();

// Empties the archive's one-sector cache, as the destruction of one of its
// file records requires. While the worker reads that archive the cache is
// the worker's: it is emptied when that read is over, before the worker
// chooses again. Requires gArchiveLock.
void ForgetCachedSector(ARCHIVEREC* archive);

// The worker's choice of the next request: NextRequest unless a benchmark
// installs another order to compare against. Set with gArchiveLock held.
using RequestChooser = REQUEST* (*)(const VList* queue, const ARCHIVEREC* lastArchive,
                                    uint32_t lastDiskPosition, uint32_t now);
void SetRequestChooser(RequestChooser chooser);

// ---- The reader's side (read_through_worker.cpp) ----------------------------------

enum WorkerRead {
  kWorkerReadDone,     // *count holds the bytes produced; *waited the request
                       // to destroy once the caller is done with the bytes
  kWorkerReadPending,  // OVERLAPPED: error 997 set, the event is set later
  kWorkerReadFailed,   // no event could be made: its error is set
};

// Step of VFileReadFile for a file of an archive on a CD-ROM drive: queues
// `length` bytes from `start` into `target` as chunks of kRequestChunkSize
// that the worker takes up in order, and, without `overlapped`, waits for the
// last. Every chunk but the last counts whole; the count is never more than
// the file holds from `start`. Requires gArchiveLock, entered once by the
// caller: it is left for the wait and entered again before the return.
WorkerRead ReadThroughWorker(FILEREC* file, uint32_t start, uint8_t* target, uint32_t length,
                             LPOVERLAPPED overlapped, uint32_t* count, REQUEST** waited);
