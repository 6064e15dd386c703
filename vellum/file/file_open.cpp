// Opening a file: from disk first when asked, else from an archive, as a
// file record or as a raw handle on the host file.
#include "file/archive_list.h"
#include "file/crypt.h"
#include "file/file.h"
#include "file/startup_objects.h"

namespace {

const char kSource[] = "VFile";

HANDLE OpenForReading(const char* name) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

FILEREC* NewFileRecord(const char* name) {
  FILEREC* file =
      static_cast<FILEREC*>(VMemAlloc(sizeof(FILEREC), "FILEREC", VERR_LINE_OBJECT, VMEM_ZERO));
  VStrCopy(file->fileName, name, kPathSize);
  file->handle = INVALID_HANDLE_VALUE;
  file->refCount = 1;
  file->magic = kFileRecMagic;
  VListLink(&gOpenFileList, file, LINK_AFTER, nullptr);  // newest first
  return file;
}

// The disk file of `name` in the program's folder (or the absolute name),
// or INVALID_HANDLE_VALUE. Its failure is never reported.
HANDLE OpenFromDisk(const char* name) {
  char diskName[kPathSize];
  diskName[0] = '\0';
  if (IsAbsoluteName(name)) {
    if (VStrLen(name) < kPathSize) VStrCopy(diskName, name, kPathSize);  // never a cut name
  } else if (!MakeProgramPath(name, diskName)) {
    diskName[0] = '\0';
  }
  if (diskName[0] == '\0') return INVALID_HANDLE_VALUE;
  return OpenForReading(diskName);
}

// The archive and slot of `name`: in `archive` alone, or in the first archive
// of the list that holds it.
ARCHIVEREC* FindFile(ARCHIVEREC* archive, const char* name, uint32_t* slot) {
  if (archive != nullptr) {
    *slot = FindHashEntry(archive, name);
    return *slot != kNoSlot ? archive : nullptr;
  }
  for (ARCHIVEREC* each = FirstArchive(); each != nullptr; each = NextArchive(each)) {
    *slot = FindHashEntry(each, name);
    if (*slot != kNoSlot) return each;
  }
  return nullptr;
}

BOOL Fail(uint32_t code) {
  VErrSetLastError(code);
  LeaveCriticalSection(&gArchiveLock);
  return FALSE;
}

}  // namespace

BOOL VFileOpenFile(HANDLE archiveHandle, const char* name, uint32_t flags, HANDLE* fileOut) {
  if (fileOut != nullptr) *fileOut = nullptr;
  if (fileOut == nullptr || name == nullptr || name[0] == '\0') {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterCriticalSection(&gArchiveLock);

  ARCHIVEREC* archive = nullptr;
  if (archiveHandle != nullptr) {
    archive = ArchiveFromHandle(archiveHandle);
    if (archive == nullptr) return Fail(ERROR_INVALID_HANDLE);
  }

  if ((flags & OPEN_DISK_FIRST) != 0) {
    HANDLE disk = OpenFromDisk(name);
    if (disk != INVALID_HANDLE_VALUE) {
      if ((flags & OPEN_RAW_HANDLE) != 0) {
        *fileOut = disk;
      } else {
        FILEREC* file = NewFileRecord(name);
        file->handle = disk;
        *fileOut = file;
      }
      LeaveCriticalSection(&gArchiveLock);
      return TRUE;
    }
  }

  uint32_t slot = kNoSlot;
  archive = FindFile(archive, name, &slot);
  if (archive == nullptr) return Fail(ERROR_FILE_NOT_FOUND);

  // An index beyond the block table names no file: the same failure as an
  // entry that holds none.
  const uint32_t blockIndex = archive->hashTable[slot].blockIndex;
  if (blockIndex >= archive->header->blockTableCount) return Fail(ERROR_FILE_INVALID);
  vformat::BlockEntry* block = &archive->blockTable[blockIndex];
  if ((block->flags & vformat::BLOCK_EXISTS) == 0) return Fail(ERROR_FILE_INVALID);

  if ((flags & OPEN_RAW_HANDLE) != 0) {
    if ((block->flags & vformat::BLOCK_TRANSFORMED) != 0) return Fail(ERROR_FILE_INVALID);
    HANDLE raw = OpenForReading(archive->fileName);
    *fileOut = raw;
    if (raw == INVALID_HANDLE_VALUE) return Fail(ERROR_FILE_NOT_FOUND);
    LONG high = 0;
    SetFilePointer(raw, static_cast<LONG>(block->offset), &high, FILE_BEGIN);
    LeaveCriticalSection(&gArchiveLock);
    return TRUE;
  }

  const bool packed = (block->flags & vformat::BLOCK_METHOD_MASK) != 0;
  const uint32_t sectorCount = vformat::SectorCountOf(block->fileSize, archive->sectorSize);
  if (packed) {
    // The sector offset table must lie within the archive; this also bounds
    // the buffer allocated for it here.
    const uint64_t tableBytes = vformat::SectorTableBytes(sectorCount);
    const uint64_t start = static_cast<uint64_t>(block->offset) - archive->archiveOffset;
    if (block->offset < archive->archiveOffset ||
        start + tableBytes > archive->header->archiveSize) {
      return Fail(ERROR_FILE_INVALID);
    }
  }

  FILEREC* file = NewFileRecord(name);
  file->archive = archive;
  file->block = block;
  file->key = FileKey(name, block->flags, block->offset - archive->archiveOffset, block->fileSize);
  file->sectorCount = sectorCount;
  if (packed) {
    file->sectorTable = static_cast<uint32_t*>(VMemAlloc(
        static_cast<uint32_t>(vformat::SectorTableBytes(sectorCount)), kSource, __LINE__, 0));
  }
  file->readBuffer = static_cast<uint8_t*>(VMemAlloc(kReadBufferSize, kSource, __LINE__, 0));
  ++archive->refCount;
  *fileOut = file;
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}
