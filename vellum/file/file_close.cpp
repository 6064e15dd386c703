// File size, closing a file, and destroying its record with the last
// reference.
#include "file/file.h"
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {
const char kSource[] = "VFile";
}

void ReleaseFile(FILEREC* file) {
  if (file == nullptr) return;
  if (--file->refCount > 0) return;
  if (file->handle != INVALID_HANDLE_VALUE && file->handle != nullptr) CloseHandle(file->handle);
  // Whichever file filled the archive's one-sector cache, it is emptied.
  if (file->archive != nullptr) ForgetCachedSector(file->archive);
  if (file->sectorTable != nullptr) VMemFree(file->sectorTable, kSource, __LINE__, 0);
  if (file->readBuffer != nullptr) VMemFree(file->readBuffer, kSource, __LINE__, 0);
  ReleaseArchive(file->archive);
  if (file->link.prevLink != nullptr) VLinkUnlink(&file->link);
  file->magic = 0;
  VMemFree(file, "FILEREC", VERR_LINE_OBJECT, 0);
}

BOOL VFileCloseFile(HANDLE handle) {
  EnterCriticalSection(&gArchiveLock);
  // A record out of the list was closed already: refused with 6.
  FILEREC* file = FileFromHandle(handle);
  if (file == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;
  }
  VLinkUnlink(&file->link);
  ReleaseFile(file);
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}

uint32_t VFileGetFileSize(HANDLE handle, uint32_t* high) {
  if (high != nullptr) *high = 0;
  EnterCriticalSection(&gArchiveLock);
  FILEREC* file = FileFromHandle(handle);
  if (file == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return 0;
  }
  if (file->handle != INVALID_HANDLE_VALUE) {
    HANDLE disk = file->handle;
    LeaveCriticalSection(&gArchiveLock);
    // The system's size of all ones is a failure only with an error code.
    SetLastError(NO_ERROR);
    DWORD highPart = 0;
    const DWORD low = GetFileSize(disk, &highPart);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    if (high != nullptr) *high = highPart;
    VErrSetLastError(NO_ERROR);
    return low;
  }
  const uint32_t size = file->block->fileSize;
  LeaveCriticalSection(&gArchiveLock);
  // An empty file is told from a failure by its last error of 0.
  VErrSetLastError(NO_ERROR);
  return size;
}
