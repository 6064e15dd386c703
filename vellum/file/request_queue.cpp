// Queueing read requests for the worker, and destroying them once served.
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {
// The last id given. Guarded by gArchiveLock.
uint32_t gRequestCounter = 0;
}  // namespace

REQUEST* QueueRequest(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length,
                      uint32_t timeout, uint32_t afterId, HANDLE event, BOOL freeWhenDone,
                      BOOL wake, uint32_t* idOut) {
  if (file == nullptr || buffer == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnterCriticalSection(&gArchiveLock);
  REQUEST* request = VLIST_NEW_NODE(&gRequestQueue, REQUEST, LINK_BEFORE, 0, 0);  // the tail
  request->event = event;
  request->file = file;
  request->position = position;
  request->diskPosition = file->block->offset + position / 2;
  request->deadline = GetTickCount() + timeout;
  request->buffer = buffer;
  request->length = length;
  request->freeWhenDone = freeWhenDone;
  request->afterId = afterId;
  // Ids are never 0, which means "no predecessor".
  if (++gRequestCounter == 0) ++gRequestCounter;
  const uint32_t id = gRequestCounter;
  request->id = id;
  ++file->refCount;
  LeaveCriticalSection(&gArchiveLock);
  // From here a request that frees itself when done may be gone already.
  if (wake) WakeReadWorker();
  if (idOut != nullptr) *idOut = id;
  return request;
}

void DestroyRequest(REQUEST* request) {
  ReleaseFile(request->file);
  request->file = nullptr;
  if (request->link.prevLink != nullptr) VLinkUnlink(&request->link);
}

void DestroyAndFreeRequest(REQUEST* request) {
  DestroyRequest(request);
  VMemFree(request, "REQUEST", VERR_LINE_OBJECT, 0);
}

uint32_t LastRequestId() { return gRequestCounter; }

void SetLastRequestId(uint32_t id) { gRequestCounter = id; }
