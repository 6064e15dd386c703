// The archive list in priority order, and the checks that turn handles into
// records.
#include "file/archive_list.h"
#include "file/file.h"
#include "file/startup_objects.h"

namespace {

// A list's `next` after its last node is a mark: negative as a signed value.
bool IsEndMark(const void* next) { return reinterpret_cast<intptr_t>(next) < 0; }

// Whether `record` is a node of `list`, by its address: nothing is read
// through it. A list emptied at exit has a null `next`, which ends it too.
bool IsListed(const VList& list, const void* record) {
  if (record == nullptr) return false;
  for (void* node = list.terminator.next; node != nullptr && !IsEndMark(node);
       node = reinterpret_cast<VLink*>(static_cast<char*>(node) + list.linkOffset)->next) {
    if (node == record) return true;
  }
  return false;
}

}  // namespace

ARCHIVEREC* FirstArchive() {
  void* next = gArchiveList.terminator.next;
  return IsEndMark(next) ? nullptr : static_cast<ARCHIVEREC*>(next);
}

ARCHIVEREC* NextArchive(const ARCHIVEREC* archive) {
  void* next = archive->link.next;
  return IsEndMark(next) ? nullptr : static_cast<ARCHIVEREC*>(next);
}

void InsertArchiveByPriority(ARCHIVEREC* archive) {
  // In front of the first archive of lower or equal priority, so that among
  // equals the later open is searched first; at the end when there is none.
  for (ARCHIVEREC* other = FirstArchive(); other != nullptr; other = NextArchive(other)) {
    if (other->priority <= archive->priority) {
      VListLink(&gArchiveList, archive, LINK_BEFORE, &other->link);
      return;
    }
  }
  VListLink(&gArchiveList, archive, LINK_BEFORE, nullptr);
}

ARCHIVEREC* ArchiveFromHandle(HANDLE handle) {
  EnterCriticalSection(&gArchiveLock);
  ARCHIVEREC* archive = IsListed(gArchiveList, handle) ? static_cast<ARCHIVEREC*>(handle) : nullptr;
  if (archive != nullptr && archive->magic != kArchiveRecMagic) archive = nullptr;
  LeaveCriticalSection(&gArchiveLock);
  if (archive == nullptr) VErrSetLastError(ERROR_INVALID_HANDLE);
  return archive;
}

FILEREC* FileFromHandle(HANDLE handle) {
  EnterCriticalSection(&gArchiveLock);
  FILEREC* file = IsListed(gOpenFileList, handle) ? static_cast<FILEREC*>(handle) : nullptr;
  if (file != nullptr && file->magic != kFileRecMagic) file = nullptr;
  LeaveCriticalSection(&gArchiveLock);
  if (file == nullptr) VErrSetLastError(ERROR_INVALID_HANDLE);
  return file;
}
