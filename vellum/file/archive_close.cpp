// Closing an archive and destroying its record with the last reference.
#include "file/file.h"
#include "file/startup_objects.h"

namespace {
const char kSource[] = "VFile";
}

void ReleaseArchive(ARCHIVEREC* archive) {
  if (archive == nullptr) return;
  if (--archive->refCount > 0) return;
  if (archive->handle != INVALID_HANDLE_VALUE && archive->handle != nullptr) {
    CloseHandle(archive->handle);
  }
  if (archive->sectorBuffer != nullptr) VMemFree(archive->sectorBuffer, kSource, __LINE__, 0);
  if (archive->header != nullptr) VMemFree(archive->header, kSource, __LINE__, 0);
  if (archive->blockTable != nullptr) VMemFree(archive->blockTable, kSource, __LINE__, 0);
  if (archive->hashTable != nullptr) VMemFree(archive->hashTable, kSource, __LINE__, 0);
  if (archive->link.prevLink != nullptr) VLinkUnlink(&archive->link);
  archive->magic = 0;
  VMemFree(archive, "ARCHIVEREC", VERR_LINE_OBJECT, 0);
}

BOOL VFileCloseArchive(HANDLE handle) {
  EnterCriticalSection(&gArchiveLock);
  // A record out of the list was closed already (it may live on for its open
  // files, whose references a second close must not drop): refused with 6.
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;
  }
  VLinkUnlink(&archive->link);
  ReleaseArchive(archive);
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}
