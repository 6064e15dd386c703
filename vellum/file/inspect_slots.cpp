// VFileInspectSlots and VFileInspectName: the hash table's slots, each with
// its block entry, sector offset table and verdict (inspect_slot.cpp).
#include "file/inspect.h"
#include "file/startup_objects.h"

namespace {

BOOL Fail(uint32_t code) {
  VErrSetLastError(code);
  return FALSE;
}

BOOL Leave(BOOL result) {
  LeaveCriticalSection(&gArchiveLock);
  return result;
}

// Visits `slot` (kNoSlot: every slot) of an archive found under the lock,
// holding a reference so that a visitor that closes the archive frees
// nothing under the visit.
BOOL Visit(ARCHIVEREC* archive, uint32_t slot, const char* name, uint32_t flags,
           VFileSlotVisitor visitor, void* context) {
  InspectReader reader;
  if (!OpenInspectReader(archive, flags, &reader)) return FALSE;  // the system's error
  ++archive->refCount;
  if (slot != kNoSlot) {
    VisitSlot(archive, slot, name, &reader, visitor, context);
  } else {
    const uint32_t count = archive->header->hashTableCount;
    for (uint32_t each = 0; each < count; ++each) {
      if (!VisitSlot(archive, each, nullptr, &reader, visitor, context)) break;
    }
  }
  CloseInspectReader(&reader);
  ReleaseArchive(archive);
  return TRUE;
}

}  // namespace

BOOL VFileInspectSlots(HANDLE handle, uint32_t flags, VFileSlotVisitor visitor, void* context) {
  if (visitor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  EnterCriticalSection(&gArchiveLock);
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) return Leave(FALSE);  // 6
  return Leave(Visit(archive, kNoSlot, nullptr, flags, visitor, context));
}

BOOL VFileInspectName(HANDLE handle, const char* name, uint32_t flags, VFileSlotVisitor visitor,
                      void* context) {
  if (visitor == nullptr || name == nullptr || name[0] == '\0') {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  EnterCriticalSection(&gArchiveLock);
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) return Leave(FALSE);  // 6
  const uint32_t slot = FindHashEntry(archive, name);
  if (slot == kNoSlot) return Leave(Fail(ERROR_FILE_NOT_FOUND));
  return Leave(Visit(archive, slot, name, flags, visitor, context));
}
