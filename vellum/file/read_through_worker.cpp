// The reader's side of a read of an archive on a CD-ROM drive: the read cut
// into chunks for the worker, and the wait for the last of them.
//
// The chunks form a chain: each names the one before it as afterId, so the
// worker takes them up in order even where its sweep would choose another
// first, and since one worker finishes a read before it chooses again, the
// last chunk is done only when all are. So only the last carries the event,
// only its result is read, and only its queueing wakes the worker; the
// others free themselves when served. The whole chain is queued under
// gArchiveLock, so the worker never sees part of it.
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {
uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
}  // namespace

WorkerRead ReadThroughWorker(FILEREC* file, uint32_t start, uint8_t* target, uint32_t length,
                             LPOVERLAPPED overlapped, uint32_t* count, REQUEST** waited) {
  *count = 0;
  *waited = nullptr;
  HANDLE event = overlapped != nullptr ? overlapped->hEvent
                                       : CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped == nullptr && event == nullptr) {
    VErrSetLastError(GetLastError());
    return kWorkerReadFailed;
  }

  const uint32_t chunks = length / kRequestChunkSize + (length % kRequestChunkSize != 0 ? 1 : 0);
  uint32_t afterId = 0;
  REQUEST* last = nullptr;
  for (uint32_t k = 0; k < chunks; ++k) {
    const uint32_t offset = k * kRequestChunkSize;
    const bool isLast = k + 1 == chunks;
    // A chunk that would start beyond 32 bits starts at the last position
    // instead, where nothing is read, rather than wrapping to the file's start.
    const uint32_t position = offset > 0xFFFFFFFFu - start ? 0xFFFFFFFFu : start + offset;
    REQUEST* request = QueueRequest(file, position, target + offset,
                                    Min(kRequestChunkSize, length - offset), kReaderTimeout,
                                    afterId, isLast ? event : nullptr,
                                    overlapped != nullptr || !isLast, isLast, &afterId);
    if (isLast) last = request;
  }

  if (overlapped != nullptr) {
    // Nothing is counted, and the requests (the last one too) are the
    // worker's now.
    VErrSetLastError(ERROR_IO_PENDING);
    return kWorkerReadPending;
  }

  LeaveCriticalSection(&gArchiveLock);
  WaitForSingleObject(event, INFINITE);
  EnterCriticalSection(&gArchiveLock);
  CloseHandle(event);
  // Every chunk but the last counts whole; their own results are not kept.
  // A read that runs past the end of the file still counts no byte beyond
  // it: the chunks there produced nothing.
  const uint32_t produced = (chunks - 1) * kRequestChunkSize + last->result;
  const uint32_t fileSize = file->block->fileSize;
  *count = Min(produced, start < fileSize ? fileSize - start : 0);
  *waited = last;
  return kWorkerReadDone;
}
