// The archive list in priority order, and the checks that turn handles into
// records.
#include "base/startup.h"
#include "file/archive_list.h"
#include "file/file.h"

namespace {

// A list's `next` after its last node is a mark: negative as a signed value.
bool IsEndMark(const void* next) { return reinterpret_cast<intptr_t>(next) < 0; }

bool IsBadPointer(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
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
  ARCHIVEREC* archive = static_cast<ARCHIVEREC*>(handle);
  if (IsBadPointer(handle) || archive->magic != kArchiveRecMagic) {
    VErrSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return archive;
}

FILEREC* FileFromHandle(HANDLE handle) {
  FILEREC* file = static_cast<FILEREC*>(handle);
  if (IsBadPointer(handle) || file->magic != kFileRecMagic) {
    VErrSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return file;
}
