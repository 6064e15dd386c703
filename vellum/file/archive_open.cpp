// Opening an archive: name resolution, the header search, table loading.
//
// Format notes. The header lies at a multiple of 512 in the host file and is
// accepted when its magic matches, its headerSize is at least 32 and its
// archiveSize reaches exactly to the host file's end or to 24 bytes before
// it, or, in a Windows program signed with a code-signing certificate, to
// where the signer's padding and certificate table begin (the header search,
// header_search.cpp). Beyond that test, an accepted header must describe an archive we can
// use, or the open fails as if no archive were there (0x8510006C): a sector
// shift of at most 21, a hash table count that is a power of two, and both
// tables inside the archive (which the acceptance test keeps inside the host
// file). So every later read of a table stays within the table.
#include "file/archive_list.h"
#include "file/crypt.h"
#include "file/file.h"
#include "file/read_at.h"
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {

using vformat::ArchiveHeader;
using vformat::BlockEntry;
using vformat::HashEntry;

const char kSource[] = "VFile";

bool TableFits(uint32_t offset, uint32_t count, uint32_t archiveSize) {
  const uint64_t bytes = static_cast<uint64_t>(count) * vformat::kEntrySize;
  return static_cast<uint64_t>(offset) + bytes <= archiveSize;
}

bool IsUsable(const ArchiveHeader& header) {
  const uint32_t shift = vformat::SectorShiftOf(header.sectorShift);
  const uint32_t hashCount = header.hashTableCount;
  return shift <= vformat::kMaxSectorShift && hashCount != 0 &&
         (hashCount & (hashCount - 1)) == 0 &&
         TableFits(header.hashTableOffset, hashCount, header.archiveSize) &&
         TableFits(header.blockTableOffset, header.blockTableCount, header.archiveSize);
}

// Reads a table of `count` 16-byte entries, deciphers it and decodes it in
// place into records (vformat::TableCodec).
template <typename Codec, typename Entry>
Entry* LoadTable(ARCHIVEREC* archive, uint32_t offset, uint32_t count, uint32_t key, int line) {
  if (count == 0) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(vformat::TableBytes(count));
  uint8_t* table = static_cast<uint8_t*>(VMemAlloc(bytes, kSource, line, 0));
  uint32_t got = 0;
  ReadAt(archive->handle, archive->archiveOffset + offset, &archive->handlePosition, table, bytes,
         &got, archive->fileName);
  Entry* entries = reinterpret_cast<Entry*>(table);
  Codec::DecodeTable(table, count, key, entries);
  return entries;
}

// The name to open: `path` itself when it names something from the current
// folder or is absolute, otherwise the same name in the program's folder.
// False (206) when the name does not fit in kPathSize: a path cut short
// would name another file.
bool ResolveName(const char* path, char* name) {
  if (VStrLen(path) >= kPathSize) {
    VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  VStrCopy(name, path, kPathSize);
  const DWORD attributes = GetFileAttributesA(name);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
  if (IsAbsoluteName(path)) return true;
  return MakeProgramPath(path, name) != FALSE;
}

}  // namespace

BOOL VFileOpenArchive(const char* path, int32_t priority, uint32_t flags, HANDLE* archiveOut) {
  (void)flags;  // no flag is defined
  if (archiveOut != nullptr) *archiveOut = nullptr;
  if (archiveOut == nullptr || path == nullptr || path[0] == '\0') {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterCriticalSection(&gArchiveLock);

  char name[kPathSize];
  if (!ResolveName(path, name)) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;
  }
  const uint32_t mediaFlags = IsCdRomDrive(name) ? kMediaCdRom : 0;
  HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;  // the system's error of the open stands
  }
  // Every offset of the format, and every read of the host, is 32 bits
  // wide: a host of 4 GiB or more cannot be read right, and its size's low
  // 32 bits would let the search accept a header it should not.
  DWORD highSize = 0;
  const uint32_t fileSize = GetFileSize(handle, &highSize);
  if (highSize != 0) {
    CloseHandle(handle);
    VErrSetLastError(ERROR_FILE_TOO_LARGE);
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;
  }

  ARCHIVEREC* archive =
      static_cast<ARCHIVEREC*>(VMemAlloc(sizeof(ARCHIVEREC), "ARCHIVEREC", VERR_LINE_OBJECT, VMEM_ZERO));
  VStrCopy(archive->fileName, name, kPathSize);
  archive->handle = handle;
  archive->mediaFlags = mediaFlags;
  archive->priority = priority;
  archive->refCount = 1;
  archive->magic = kArchiveRecMagic;
  archive->header = static_cast<ArchiveHeader*>(VMemAlloc(sizeof(ArchiveHeader), kSource, __LINE__, 0));

  ArchivePlacement placement;
  const BOOL found = FindArchiveHeader(handle, fileSize, &placement);
  *archive->header = placement.header;
  if (!found || !IsUsable(*archive->header)) {
    ReleaseArchive(archive);
    VErrSetLastError(VELLUM_ERROR_NOT_ARCHIVE);
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;
  }

  archive->archiveOffset = placement.archiveOffset;
  archive->handlePosition = placement.handlePosition;
  archive->certificateOffset = placement.certificateOffset;
  archive->certificateSize = placement.certificateSize;
  archive->padding = placement.padding;
  archive->trailer = placement.trailer;
  const ArchiveHeader& header = *archive->header;
  archive->sectorSize = vformat::SectorSizeOf(header.sectorShift);
  archive->sectorBuffer = static_cast<uint8_t*>(VMemAlloc(archive->sectorSize, kSource, __LINE__, 0));
  archive->hashTable = LoadTable<vformat::HashTableCodec, HashEntry>(
      archive, header.hashTableOffset, header.hashTableCount, HashTableKey(), __LINE__);
  archive->blockTable = LoadTable<vformat::BlockTableCodec, BlockEntry>(
      archive, header.blockTableOffset, header.blockTableCount, BlockTableKey(), __LINE__);
  if (archive->archiveOffset != 0) {
    for (uint32_t i = 0; i < header.blockTableCount; ++i) {
      if (archive->blockTable[i].offset != 0) archive->blockTable[i].offset += archive->archiveOffset;
    }
  }

  InsertArchiveByPriority(archive);
  // Should the worker fail to start, the archive is read in the caller's
  // thread like any other.
  if (mediaFlags != 0) StartReadWorker();
  *archiveOut = archive;
  LeaveCriticalSection(&gArchiveLock);
  return TRUE;
}
