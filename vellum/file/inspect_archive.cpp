// VFileInspectArchive and VFileInspectBlocks: the archive's header and place
// in its host file, and its block table.
#include "file/inspect.h"
#include "file/startup_objects.h"

namespace {

BOOL Fail(uint32_t code) {
  VErrSetLastError(code);
  return FALSE;
}

}  // namespace

// Fills a local copy under the lock and assigns it to *info only at the end, so a failed call
// leaves the caller's struct untouched.
BOOL VFileInspectArchive(HANDLE handle, VFileArchiveInfo* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  EnterCriticalSection(&gArchiveLock);
  const ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;  // 6
  }
  DWORD high = 0;
  // A low half of 0xFFFFFFFF is both the failure value and a valid size: a host of 0x1FFFFFFFF
  // bytes gives it with high = 1. Only the error code tells them apart, so a stale one must be
  // cleared first.
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(archive->handle, &high);
  const DWORD code = GetLastError();
  if (low == INVALID_FILE_SIZE && code != NO_ERROR) {
    LeaveCriticalSection(&gArchiveLock);
    return Fail(code);
  }
  const vformat::ArchiveHeader& header = *archive->header;
  VFileArchiveInfo facts{};
  facts.archiveOffset = archive->archiveOffset;
  facts.hostSize = (static_cast<uint64_t>(high) << 32) | low;
  // As the header search found the archive's end (ArchivePlacement).
  facts.trailer = archive->trailer;
  facts.certificateOffset = archive->certificateOffset;
  facts.certificateSize = archive->certificateSize;
  facts.padding = archive->padding;
  facts.magic = header.magic;
  facts.headerSize = header.headerSize;
  facts.archiveSize = header.archiveSize;
  facts.unused = header.unused;
  facts.sectorShift = header.sectorShift;
  facts.hashTableOffset = header.hashTableOffset;
  facts.blockTableOffset = header.blockTableOffset;
  facts.hashTableCount = header.hashTableCount;
  facts.blockTableCount = header.blockTableCount;
  facts.sectorSize = archive->sectorSize;
  *info = facts;
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}

// Calls the visitor in index order with the lock held, so a slow visitor holds up other threads
// that need it. A visitor that stops early still gives TRUE, as does an empty block table.
BOOL VFileInspectBlocks(HANDLE handle, VFileBlockVisitor visitor, void* context) {
  if (visitor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  EnterCriticalSection(&gArchiveLock);
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;  // 6
  }
  ++archive->refCount;  // a visitor that closes the archive frees nothing under us
  const uint32_t count = archive->header->blockTableCount;
  for (uint32_t index = 0; index < count; ++index) {
    // The description lives for one pass of the loop; a visitor that wants to keep it must copy
    // it.
    const VFileBlockInfo block = DescribeBlock(archive, index);
    if (!visitor(context, &block)) break;
  }
  // Drops the reference taken above, after the last use of the archive and still under the lock
  // that guards the count.
  ReleaseArchive(archive);
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}
