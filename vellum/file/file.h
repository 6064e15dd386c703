// Internal records and operations of the archive module.
//
// Locking: gArchiveLock (file/startup_objects.h) guards the archive list, the
// open-file list, every reference count and every field that open and close
// change. The operations below say whether they expect it held.
#pragma once

#include <stdint.h>

#include "vapi.h"
#include "file/format.h"

// Set in a record while it lives, cleared when it is destroyed. A handle is
// first found among the live records of its list, by address alone; the magic,
// right behind the link, is compared only then.
constexpr uint32_t kArchiveRecMagic = 0x41524356u;  // "VCRA"
constexpr uint32_t kFileRecMagic = 0x46494C56u;     // "VLIF"

// Size of the name buffers of the records and of the path helpers.
constexpr uint32_t kPathSize = MAX_PATH;
// Size of a file's buffer for small reads.
constexpr uint32_t kReadBufferSize = 4096;
// mediaFlags of an archive on a CD-ROM drive: its reads go through the read
// worker (read_worker.h).
constexpr uint32_t kMediaCdRom = 2;

struct FILEREC;

// One open archive. Allocated zero-filled; lives while the opener's reference
// or any open file's reference is held.
struct ARCHIVEREC {
  VLink link;               // in gArchiveList while open
  uint32_t magic;           // kArchiveRecMagic while alive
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
  // How the host file goes on after the archive (ArchivePlacement).
  uint32_t certificateOffset;
  uint32_t certificateSize;
  uint32_t padding;
  BOOL trailer;
  vformat::ArchiveHeader* header;
  vformat::BlockEntry* blockTable;  // blockTableCount entries; non-zero offsets
                                    // count from the host file's start
  vformat::HashEntry* hashTable;    // hashTableCount entries, a power of two
  uint32_t handlePosition;  // where the handle's file pointer stands (ReadAt)
  int32_t refCount;         // opener + each open file
};

// One open file, from an archive or from disk. Allocated zero-filled; lives
// while the opener's reference or a pending read request's is held.
struct FILEREC {
  VLink link;                  // in gOpenFileList while open
  uint32_t magic;              // kFileRecMagic while alive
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
};

// The record behind a handle, or null (and error 6) when the handle is not an
// open record of that kind: an archive in gArchiveList, a file in
// gOpenFileList. Nothing is read through the handle before it is found there,
// so null, OS handles, stray pointers and closed records are all refused
// safely; a closed record that lives on (an archive for its open files) is
// refused too. Takes gArchiveLock (re-entrant) for the look-up; a caller that
// goes on using the record holds it.
ARCHIVEREC* ArchiveFromHandle(HANDLE handle);
FILEREC* FileFromHandle(HANDLE handle);

// Drops one reference; the last destroys the record: closes its handle, frees
// its buffers and unlinks it. Null does nothing. Requires gArchiveLock.
void ReleaseArchive(ARCHIVEREC* archive);
void ReleaseFile(FILEREC* file);

// ---- Header search (header_search.cpp) ---------------------------------------
// Where the search found an archive, and what follows it in the host file.
struct ArchivePlacement {
  vformat::ArchiveHeader header;
  uint32_t archiveOffset;      // a multiple of 512
  uint32_t handlePosition;     // where the search left the handle's file pointer
  // The certificate table of a code signature that ends the host file (a
  // signed Windows program, file/image_format.h), or 0, 0.
  uint32_t certificateOffset;
  uint32_t certificateSize;
  uint32_t padding;  // zero bytes after the archive (and its trailer), below 8
  BOOL trailer;      // the archive is followed by the 24-byte trailer
};

// Searches the host file of `fileSize` bytes (the low 32 bits of its size)
// for the archive's header. TRUE with *placement filled, FALSE when no
// candidate passes before the file ends. Reads through `handle` with the
// system's calls: a failed read is bytes that are not there, never the fatal
// report. Requires gArchiveLock (the handle is the open's own).
BOOL FindArchiveHeader(HANDLE handle, uint32_t fileSize, ArchivePlacement* placement);

// Slot of the default entry (variant 0) of `name` in the archive's hash table,
// or kNoSlot. Takes no lock: the tables do not change while the archive is open.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
uint32_t FindHashEntry(const ARCHIVEREC* archive, const char* name);

// Writes into `out` (kPathSize bytes) the full path of `name` taken relative
// to the program's folder. Returns FALSE with 206, leaving `out` as it was,
// when the path (or the program's own) does not fit: nothing is cut.
// Requires gArchiveLock (the folder is worked out once).
BOOL MakeProgramPath(const char* name, char* out);

// Whether `path` lies on a CD-ROM drive (a file system of an optical disc).
BOOL IsCdRomDrive(const char* path);

// Whether a name is absolute for the path rules: it begins with '\' or holds
// ":\" or "\\". Such a name is never joined to the program's folder.
BOOL IsAbsoluteName(const char* name);

// ---- Reading (file_read.cpp, read_range.cpp, load_sectors.cpp) ---------------
// None of these takes a lock: for an archive read in the caller's thread they
// run under gArchiveLock, which VFileReadFile holds; for an archive on a
// CD-ROM drive they run only in the read worker, without it.

// Reads `length` bytes of the file (inside an archive) from `position` into
// `buffer`: a partial head sector and a partial tail sector through the
// archive's one-sector cache, the whole sectors between them straight into
// the buffer. Returns the bytes produced (0 to length; 0 at or past the end).
// Bytes beyond the count are not meaningful.
uint32_t ReadRange(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length);

// The valid bytes that the archive's one-sector cache holds for the sector at
// `position` (a multiple of the sector size) of `file`, loading it unless the
// cache holds it already. A load that produced nothing is not kept, so the
// next read tries again.
uint32_t LoadSector(FILEREC* file, uint32_t position);

// Reads, deciphers and unpacks the sectors from `position` (a multiple of
// the sector size, else 0 with error 87) into `buffer`, which holds `length`
// bytes: whole sectors, or for an unpacked file what is left of it. Returns
// the bytes produced; 0 when the file's sector offset table fails its checks
// (it is then read again next time) or the sectors lie outside the archive.
// A multi-method sector that cannot be unpacked raises the fatal report
// VELLUM_ERROR_FILE_CORRUPT.
uint32_t LoadSectors(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length);

// ---- Checked reading (read_checked.cpp) --------------------------------------
// The archive's data is untrusted: a tool that must tell damaged files from
// sound ones reads through these, which report a sector that cannot be
// delivered whole instead of zero-filling it or ending the process. A host
// file that cannot be read still raises the fatal report: that is not damage
// of the archive.

// What is wrong with a sector.
enum SectorFaultKind : uint32_t {
  kSectorSound = 0,
  kSectorTableDamaged,   // the file's sector offset table fails its checks
  kSectorBeyondArchive,  // the sector's bytes lie beyond the archive's end
  kSectorNotUnpacked,    // the unpacking refused the sector
  kSectorUnpackedShort,  // it unpacked to fewer bytes than it holds
  kSectorUnknownMethod,  // the file's packing method has no unpacking
};

struct SectorFault {
  uint32_t kind;      // a SectorFaultKind
  uint32_t sector;    // the sector's index in the file
  uint32_t offset;    // its first byte's place in the file
  uint32_t produced;  // the bytes it unpacked to
  uint32_t expected;  // the bytes it holds
};

// LoadSectors that stops at the first sector that is not sound: returns the
// bytes of the sound sectors before it and describes it in *fault (left as
// it was when all are sound). Never raises the fatal report of an unpacking.
uint32_t LoadSectorsChecked(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length,
                            SectorFault* fault);

// Reads `toRead` bytes of a file in an archive from `position`, leaving its
// read position and read buffer alone. TRUE when all came; FALSE with 38
// when the file ends first, or with VELLUM_ERROR_FILE_CORRUPT and *fault
// filled at a sector that is not sound; *bytesRead gets the bytes before
// either. 87 for a null pointer or a file opened from disk, 6 for a bad
// handle. Takes gArchiveLock; uses the archive's sector buffer for a partial
// sector, which empties the one-sector cache. It reads in the caller's
// thread even for an archive on a CD-ROM drive, whose cache and handle the
// read worker uses without the lock: such an archive must not be read
// through VFileReadFile at the same time.
BOOL ReadFileChecked(HANDLE file, uint32_t position, void* buffer, uint32_t toRead,
                     uint32_t* bytesRead, SectorFault* fault);

// ---- Replacing (replace_file.cpp) ---------------------------------------------

// VFileReplaceFile without its bound on the target's length, for the tools
// of the POSIX build, whose file calls take paths of up to 4095 bytes: only
// the temporary file's path (the target's folder and a temporary name) must
// fit in kPathSize, and the target goes to the platform's calls as it is
// (the system's refuse one beyond MAX_PATH, 206). Otherwise the same steps,
// results and codes as VFileReplaceFile.
BOOL ReplaceFileAtPath(const char* target, VFileReplaceSource source, void* context,
                       uint32_t* failedStep);

// The first half of a replacement (replace_file.cpp): the checks of what is
// at the target, the temporary file created beside it, filled by `writer`
// (or with the pieces of `source`) and its size checked, but neither
// flushed nor moved. TRUE with the temporary open in *written and its path
// in `temporary` (kPathSize bytes); FALSE as VFileReplaceFileWith fails at
// those steps, the temporary gone.
BOOL PrepareReplacement(const char* target, VFileReplaceWriter writer, void* context,
                        uint32_t* failedStep, HANDLE* written, char* temporary);
BOOL PrepareReplacementFrom(const char* target, VFileReplaceSource source, void* context,
                            uint32_t* failedStep, HANDLE* written, char* temporary);

// Explodes one imploded sector of `inputLength` bytes into `output`, writing
// at most `capacity` bytes (the rest of the stream is dropped). Returns the
// bytes written. Uses one of two work areas, each allocated at its first
// use and kept: the read worker's own, and one for the callers that hold
// gArchiveLock. So the worker and a reader in another thread may both
// explode at once.
uint32_t ExplodeSector(uint8_t* output, uint32_t capacity, const uint8_t* input,
                       uint32_t inputLength);
