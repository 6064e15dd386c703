// Internal records and operations of the archive module.
//
// Locking: gArchiveLock (vellum/base/startup.h) guards the archive list, the
// open-file list, every reference count and every field that open and close
// change. The operations below say whether they expect it held.
#pragma once

#include <stdint.h>

#include "vapi.h"
#include "file/format.h"

// Set in a record while it lives, cleared when it is destroyed, so that
// handles can be checked.
constexpr uint32_t kArchiveRecMagic = 0x41524356u;  // "VCRA"
constexpr uint32_t kFileRecMagic = 0x46494C56u;     // "VLIF"

// Size of the name buffers of the records and of the path helpers.
constexpr uint32_t kPathSize = MAX_PATH;
// Size of a file's buffer for small reads.
constexpr uint32_t kReadBufferSize = 4096;
// mediaFlags of an archive on a CD-ROM drive: its reads go through the read
// worker.
constexpr uint32_t kMediaCdRom = 2;

struct FILEREC;

// One open archive. Allocated zero-filled; lives while the opener's reference
// or any open file's reference is held.
struct ARCHIVEREC {
  VLink link;               // in gArchiveList while open
  char fileName[kPathSize]; // host file as opened
  HANDLE handle;            // host file, read access, read sharing
  uint32_t mediaFlags;      // kMediaCdRom or 0
  int32_t priority;
  FILEREC* cacheOwner;      // file whose sector sectorBuffer holds, or null
  uint32_t cachePosition;   // position of that sector within its file
  uint32_t sectorSize;      // 512 << sectorShift, at most 1 GiB
  uint8_t* sectorBuffer;    // one-sector cache, sectorSize bytes
  uint32_t cacheLength;     // valid bytes in sectorBuffer
  uint32_t archiveOffset;   // header's place in the host file, a multiple of 512
  vformat::ArchiveHeader* header;
  vformat::BlockEntry* blockTable;  // blockTableCount entries; non-zero offsets
                                    // count from the host file's start
  vformat::HashEntry* hashTable;    // hashTableCount entries, a power of two
  uint32_t handlePosition;  // where the handle's file pointer stands (ReadAt)
  int32_t refCount;         // opener + each open file
  uint32_t magic;           // kArchiveRecMagic while alive
};

// One open file, from an archive or from disk. Allocated zero-filled; lives
// while the opener's reference or a pending read request's is held.
struct FILEREC {
  VLink link;                  // in gOpenFileList while open
  char fileName[kPathSize];    // the name as the caller gave it
  HANDLE handle;               // disk file: its handle; else INVALID_HANDLE_VALUE
  ARCHIVEREC* archive;         // null for a disk file; holds a reference
  vformat::BlockEntry* block;  // the entry in archive->blockTable
  uint32_t key;                // file key
  uint32_t position;           // read position
  uint32_t sectorCount;
  uint32_t* sectorTable;       // packed files: sectorCount + 1 words
  BOOL sectorTableLoaded;
  uint8_t* readBuffer;         // kReadBufferSize bytes, archive files only
  uint32_t bufferPosition;     // bytes of readBuffer handed out
  uint32_t bufferLength;       // valid bytes in readBuffer
  int32_t refCount;            // opener + each pending read request
  uint32_t magic;              // kFileRecMagic while alive
};

// The record behind a handle, or null (and error 6) when the handle is not a
// live record of that kind.
ARCHIVEREC* ArchiveFromHandle(HANDLE handle);
FILEREC* FileFromHandle(HANDLE handle);

// Drops one reference; the last destroys the record: closes its handle, frees
// its buffers and unlinks it. Null does nothing. Requires gArchiveLock.
void ReleaseArchive(ARCHIVEREC* archive);
void ReleaseFile(FILEREC* file);

// Slot of the default entry (variant 0) of `name` in the archive's hash table,
// or kNoSlot. Takes no lock: the tables do not change while the archive is open.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
uint32_t FindHashEntry(const ARCHIVEREC* archive, const char* name);

// Writes into `out` (kPathSize bytes) the full path of `name` taken relative
// to the program's folder. Returns FALSE, leaving `out` as it was, when the
// path does not fit. Requires gArchiveLock (the folder is worked out once).
BOOL MakeProgramPath(const char* name, char* out);

// Whether `path` lies on a CD-ROM drive (a file system of an optical disc).
BOOL IsCdRomDrive(const char* path);

// Whether a name is absolute for the path rules: it begins with '\' or holds
// ":\" or "\\". Such a name is never joined to the program's folder.
BOOL IsAbsoluteName(const char* name);
