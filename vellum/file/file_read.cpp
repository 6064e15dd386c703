// VFileReadFile: reading an open file, from its own disk handle or from its
// archive's sectors, at its read position or at the position an OVERLAPPED
// record gives.
//
// The read buffer. A small read without OVERLAPPED (shorter than what is
// left of the current sector, at most kReadBufferSize) fills the file's read
// buffer up to the sector's end instead, and hands out its first bytes;
// later reads take from it first. While bufferPosition < bufferLength the
// buffer holds the file's bytes from position - bufferPosition on.
//
// Archives on a CD-ROM drive are read by the read worker (read_worker.h):
// the caller queues the read and, without OVERLAPPED, waits for it without
// the lock. Any other archive is read here, in the caller's thread, under the
// lock.
#include <string.h>

#include "file/file.h"
#include "file/read_at.h"
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

BOOL Finish(uint32_t delivered, uint32_t wanted) {
  LeaveCriticalSection(&gArchiveLock);
  if (delivered == wanted) return TRUE;
  VErrSetLastError(ERROR_HANDLE_EOF);
  return FALSE;
}

void Signal(LPOVERLAPPED overlapped) {
  if (overlapped != nullptr && overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
}

// A file opened from disk: every byte from its own handle, or the fatal
// report. The read position and the read buffer are not used.
BOOL ReadDiskFile(FILEREC* file, void* buffer, uint32_t toRead, uint32_t* bytesRead,
                  LPOVERLAPPED overlapped) {
  // Unknown, so that a position given is always sought.
  uint32_t lastPosition = kReadAtCurrent;
  uint32_t got = 0;
  ReadAt(file->handle, overlapped != nullptr ? overlapped->Offset : kReadAtCurrent, &lastPosition,
         buffer, toRead, &got, file->fileName);
  Signal(overlapped);
  if (bytesRead != nullptr) *bytesRead = toRead;
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}

}  // namespace

BOOL VFileReadFile(HANDLE handle, void* buffer, uint32_t toRead, uint32_t* bytesRead,
                   LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (buffer == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterCriticalSection(&gArchiveLock);
  FILEREC* file = FileFromHandle(handle);
  if (file == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;  // error 6
  }
  if (toRead == 0) {
    LeaveCriticalSection(&gArchiveLock);
    return TRUE;
  }
  if (file->handle != INVALID_HANDLE_VALUE) {
    return ReadDiskFile(file, buffer, toRead, bytesRead, overlapped);
  }

  // Bytes left in the read buffer come first.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (overlapped == nullptr && file->bufferPosition < file->bufferLength) {
    const uint32_t n = Min(file->bufferLength - file->bufferPosition, toRead);
    memcpy(out, file->readBuffer + file->bufferPosition, n);
    out += n;
    toRead -= n;
    file->position += n;
    file->bufferPosition += n;
    if (bytesRead != nullptr) *bytesRead = n;
    if (toRead == 0) return Finish(0, 0);
  }

  // A small read fills the read buffer to the end of the current sector.
  const uint32_t sectorSize = file->archive->sectorSize;
  uint8_t* target = out;
  uint32_t targetLength = toRead;
  if (overlapped == nullptr) {
    const uint32_t room = Min(sectorSize - file->position % sectorSize, kReadBufferSize);
    if (toRead < room) {
      target = file->readBuffer;
      targetLength = room;
    }
  }
  const uint32_t start = overlapped != nullptr ? overlapped->Offset : file->position;
  uint32_t count = 0;
  // The request the reader waited on; it holds a reference on the file, which
  // keeps the record (and its read buffer) alive should another thread close
  // the file during the wait, until the bytes have been handed out.
  REQUEST* waited = nullptr;
  if (file->archive->mediaFlags != 0 && ReadWorkerServing()) {
    const WorkerRead read = ReadThroughWorker(file, start, target, targetLength, overlapped,
                                              &count, &waited);
    if (read != kWorkerReadDone) {
      LeaveCriticalSection(&gArchiveLock);
      return FALSE;  // 997 (the caller's event is set later), or no event
    }
  } else {
    count = ReadRange(file, start, target, targetLength);
    Signal(overlapped);
  }

  const uint32_t n = Min(toRead, count);
  if (target == file->readBuffer) {
    memcpy(out, file->readBuffer, n);
    file->bufferPosition = n;
    file->bufferLength = count;
  }
  if (overlapped == nullptr) file->position += n;
  if (bytesRead != nullptr) *bytesRead += n;
  if (waited != nullptr) DestroyAndFreeRequest(waited);
  return Finish(n, toRead);
}
