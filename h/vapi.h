// The Vellum library's public interface.
//
// Conventions of every operation declared here:
// - Operations that can fail return a 32-bit boolean (non-zero on success), or
//   a pointer or number that is null or 0 on failure, and set the calling
//   thread's last-error code (read it with GetLastError).
// - Required arguments are checked first: a null or empty one fails with
//   ERROR_INVALID_PARAMETER (87) before anything else happens.
// - Strings are 8-bit and NUL-terminated; sizes passed with them are buffer
//   sizes in bytes, NUL included, and VSTR_UNBOUNDED means no bound.
// - Nothing here throws.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vplatform.h"

// ---------------------------------------------------------------------------
// Foundation: strings, bytes, intrusive lists, the last-error code
// ---------------------------------------------------------------------------

#define VSTR_UNBOUNDED 0x7FFFFFFFu

// Number of characters before the NUL. A null string has length 0 (error 87).
uint32_t VStrLen(const char* string);

// Copies the source into a buffer of `size` bytes, cutting it to size - 1
// characters and ending it with a NUL. Size 0 writes nothing. Returns the
// number of characters now in the destination.
uint32_t VStrCopy(char* destination, const char* source, uint32_t size);

// Appends the source to the destination within a buffer of `size` bytes. A
// destination that already fills the buffer is first cut at size - 1.
void VStrAppend(char* destination, const char* source, uint32_t size);

// The first (last = FALSE) or last occurrence of the character, or null. The
// terminating NUL is never found.
char* VStrChr(const char* string, char character, BOOL last);

// Copies count bytes; the blocks may overlap.
void VMemCopy(void* destination, const void* source, uint32_t count);
void VMemZero(void* destination, uint32_t count);
// Note the order: the count comes before the fill byte.
void VMemFill(void* destination, uint32_t count, uint8_t fillByte);

// The link a record embeds to be in a list. Every record of the library has
// it as its first member. `next` holds the next node (the record, not its
// link) or, for the last node, the list's terminator mark: the complement of
// the terminator's address, which is negative as a pointer-sized signed value
// while every node address is positive. Both fields are 0 while the record is
// in no list.
typedef struct VLink {
  struct VLink* prevLink;
  void* next;
} VLink;

// A list head. `terminator.next` is the first node or the list's own mark
// when empty; `terminator.prevLink` is the last node's link or the terminator
// itself when empty. `linkOffset` is the offset of the VLink inside the node
// type, 0 for every list of the library.
typedef struct VList {
  int32_t linkOffset;
  VLink terminator;
} VList;

#define LINK_AFTER 1   // directly after the given link (no link: first)
#define LINK_BEFORE 2  // directly before the given link (no link: last)

// Makes the list empty. The list operations take no lock: the list's owner
// guards it.
void VListInit(VList* list);
// Puts the node into the list at the given place; a node that is in a list is
// taken out of it first, so linking moves it. With any other position code the
// node ends up in no list. `link` may be null (the terminator is used).
void VListLink(VList* list, void* node, uint32_t position, VLink* link);
// Takes the link's node out of its list and clears both fields; a link in no
// list is left as it is.
void VLinkUnlink(VLink* link);
// Takes every node out of the list, first to last. The nodes are not freed.
void VListUnlinkAll(VList* list);

// Sets the calling thread's last-error code (each thread has its own). It
// lives here, at the bottom, because every module sets it.
void VErrSetLastError(uint32_t code);

// ---------------------------------------------------------------------------
// Error reporting
// ---------------------------------------------------------------------------

// The library's own error codes: severity bit, facility 0x510, a number.
#define VELLUM_ASSERTION 0x85100000u
#define VELLUM_ERROR_NOT_ARCHIVE 0x8510006Cu
#define VELLUM_ERROR_BLOCK_NOT_ALLOCATED 0x8510007Au
#define VELLUM_ERROR_BLOCK_CORRUPT 0x8510007Bu
#define VELLUM_ERROR_INVALID_BLOCK 0x8510007Cu
#define VELLUM_ERROR_MEMORY_NOT_INITIALIZED 0x8510007Du
#define VELLUM_ERROR_FREE_NULL 0x85100081u
#define VELLUM_ERROR_FILE_CORRUPT 0x85100083u
#define VELLUM_ERROR_DELTA_SOURCE 0x85100090u  // the file is not the version a delta updates
#define VELLUM_ERROR_DELTA_RESULT 0x85100091u  // a delta did not make the version it names

// Line values of a fatal report that say what its name is.
#define VERR_LINE_FUNCTION (-1)
#define VERR_LINE_OBJECT (-2)
#define VERR_LINE_HANDLE (-3)
#define VERR_LINE_DATA_FILE (-4)

// Writes the text of a code into the buffer (size in characters): the
// program's message table for the library's facility and the display and
// sound facilities, the system's texts for every other code. Returns TRUE when
// a text was written; FALSE with an empty buffer when the code has none, and
// FALSE with error 87 for a null buffer or a size of 0. Any thread may call
// it: the module's lock covers only finding where the code's text comes
// from; the text is fetched and written outside it, so calls from several
// threads run side by side.
BOOL VErrGetErrorStr(uint32_t code, char* buffer, uint32_t size);

// The fatal error report: writes a trace line for a debugger, shows the
// report box and, unless the report is recoverable and the user chooses to go
// on, ends the process with `exitCode`. `name` and `line` say where the error
// arose (see VERR_LINE_*; any other line value is a source line). Returns TRUE
// only when the user chose to go on; FALSE at once, showing nothing, while
// another report is under way or after the user confirmed the end. Sets no
// last-error code of its own: the caller's last error is the same after it.
// Thread safety: any thread; one report at a time in the process. A report
// raised while another is shown (by another thread, or from inside the
// report) returns FALSE at once without waiting, so a thread that must not
// go on after a fatal report has to stop by itself.
BOOL VErrDisplayError(uint32_t code, const char* name, int32_t line, const char* description,
                      BOOL recoverable, uint32_t exitCode);

// ---------------------------------------------------------------------------
// Memory manager
// ---------------------------------------------------------------------------

#define VMEM_ZERO 0x00000008u  // VMemAlloc: fill the block with zero bytes

// Allocates at least `bytes` bytes from the private heap of the caller's
// (source name, line). Never returns null: a failure to get memory ends the
// process through the fatal error report.
void* VMemAlloc(uint32_t bytes, const char* sourceName, int32_t line, uint32_t flags);
// Releases a block from VMemAlloc. Returns 1 when it was released, 0 when the
// pointer was refused (the reason is the last-error code).
int VMemFree(void* pointer, const char* sourceName, int32_t line, uint32_t flags);
// VMemAlloc flags kept in the block header (as block flags 0x40 and 0x80);
// they change nothing else.
#define VMEM_MARK_LOW 0x04000000u
#define VMEM_MARK_HIGH 0x08000000u
// Threading: any thread may allocate and release, from the first call on.
// Options (machine-wide settings, key "Internal", read at the first call):
// "Debug Memory" adds a guard word after each block, fills new blocks with
// 0xEE and released ones with 0xDD, and shows the recoverable report for a
// refused VMemFree; "Protect Memory" gives every block a region of its own
// that ends with it at a page boundary, followed by an inaccessible page.
// VMemFree codes: VELLUM_ERROR_FREE_NULL, VELLUM_ERROR_INVALID_BLOCK (not a
// block of ours), VELLUM_ERROR_BLOCK_NOT_ALLOCATED (released already) refuse
// the pointer; VELLUM_ERROR_BLOCK_CORRUPT (the guard word changed) is set and
// the block is still released.

// Allocates a node of `nodeSize` + `extraBytes` bytes, zero-filled, tagged
// with the type's name and line VERR_LINE_OBJECT, and links it into the list
// at `position` (LINK_AFTER: first, LINK_BEFORE: last; 0: in no list).
// Null with error 87 for a null list or type name, or a node too small for
// its link. Use VLIST_NEW_NODE to pass the size and name of a type.
void* VListNewNode(VList* list, uint32_t position, uint32_t extraBytes, uint32_t flags,
                   uint32_t nodeSize, const char* typeName);
#define VLIST_NEW_NODE(list, Type, position, extraBytes, flags)                     \
  static_cast<Type*>(VListNewNode((list), (position), (extraBytes), (flags),         \
                                  static_cast<uint32_t>(sizeof(Type)), #Type))

// ---------------------------------------------------------------------------
// Settings store
// ---------------------------------------------------------------------------

// Flag word of the settings operations.
#define VREG_CURRENT_USER 0x01u   // HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE
#define VREG_SECOND_ROOT 0x02u    // the second of the maker's two roots
#define VREG_FLUSH 0x08u          // writes: flush the key after writing
#define VREG_STRING_LIST 0x80u    // VRegSaveData: REG_MULTI_SZ instead of REG_BINARY

// One value per call under one of the maker's two roots: `key` is relative to
// the root the flags choose, `name` is the value's name. Each call opens (to
// read) or creates (to write) its key and closes it again; nothing is kept.
//
// Arguments: `key` and `name` must be non-null and non-empty, and a key path
// (root + key) must fit in 259 characters; otherwise FALSE with 87 and no key
// is opened or created. The operation's own extra argument (below) is checked
// the same way.
//
// Failures of the registry itself (a key or value that does not exist, a key
// that cannot be opened or created, a value that cannot be stored, a value
// larger than the buffer) give FALSE and leave the last-error code as it was:
// the store sets none for them. A failed load leaves `buffer` or `*result` as
// it was, except that a value too large for the buffer may have been partly
// written into it.
//
// Thread safety: any thread may call any of these at any time; the store
// keeps no state of its own. Writes are not grouped: two saves are two
// separate changes.

// Reads a value as text into `buffer` (`size` bytes, not 0). REG_SZ: the text,
// terminated within the buffer even when it was stored without its NUL.
// REG_DWORD: the number's unsigned decimal text; when that text and its NUL do
// not fit, FALSE with ERROR_MORE_DATA (234) and an empty buffer (never a cut
// number). Any other type: TRUE with the raw bytes as stored and no NUL added.
BOOL VRegLoadString(const char* key, const char* name, uint32_t flags, char* buffer, uint32_t size);
// Reads a value as a number into *result (non-null). REG_DWORD: the number
// (a shorter value gives the bytes it has). REG_SZ of up to 256 bytes: the
// text read as an unsigned number the way strtoul reads it with base 0
// (white space, a sign, 0x for hexadecimal, 0 for octal; no digits give 0; a
// number beyond 32 bits gives 0xFFFFFFFF). Any other type: TRUE with *result
// left alone. A longer text is a value too large for the buffer (see above).
BOOL VRegLoadValue(const char* key, const char* name, uint32_t flags, uint32_t* result);
// Writes `size` bytes as REG_BINARY, or REG_MULTI_SZ with VREG_STRING_LIST.
// A null `data` stands for an empty string: `size` must then be 0 or 1 (87
// otherwise).
BOOL VRegSaveData(const char* key, const char* name, uint32_t flags, const void* data, uint32_t size);
// Writes `string` (non-null) as REG_SZ, its NUL included.
BOOL VRegSaveString(const char* key, const char* name, uint32_t flags, const char* string);
// Writes `value` as a 4-byte REG_DWORD.
BOOL VRegSaveValue(const char* key, const char* name, uint32_t flags, uint32_t value);

// ---------------------------------------------------------------------------
// Decompression
// ---------------------------------------------------------------------------

// Bits of a packed block's method byte, in the order a packer applies them.
#define VCOMP_ADPCM_MONO 0x40u    // 16-bit sound, one channel (applied first)
#define VCOMP_ADPCM_STEREO 0x80u  // 16-bit sound, two channels
#define VCOMP_HUFFMAN 0x01u       // adaptive Huffman code
#define VCOMP_IMPLODE 0x08u       // implode
#define VCOMP_ZSTD 0x04u          // zstd frames (applied last; never with Huffman or implode)

// Restores one packed block (a sector). On entry *size is the destination's
// capacity, the expected unpacked length; a block of exactly that length is
// stored and copied as it is (*size unchanged). Otherwise byte 0 is the
// method byte and the methods are undone last first; *size becomes the bytes
// produced, which damaged data makes fewer than expected without failing the
// call (compare *size with what you expected). Source and destination may
// overlap. Returns 1 on success; 0 with error 87 for a null pointer, a source
// length of 0 or a capacity below it; 0 with the last-error code left as it
// was, *size unchanged and the destination untouched for a method byte with a
// bit that no method names (0x02, 0x10, 0x20). May allocate a scratch
// buffer of the capacity's size; the zstd method keeps one decoding context
// (about 96 KB) for the process's life. Thread safety: any thread; calls
// share nothing but that spare context, which one call at a time holds.
int VCompDecompress(uint8_t* destination, uint32_t* size, const uint8_t* source, uint32_t sourceLength);

// ---------------------------------------------------------------------------
// Archives
// ---------------------------------------------------------------------------
// Archive and file handles are HANDLE values: an archive handle comes from
// VFileOpenArchive, a file handle from VFileOpenFile. Both are checked: a
// null, foreign or closed handle fails with ERROR_INVALID_HANDLE (6).
//
// Locking: every operation here holds the archive module's global lock (one
// re-entrant lock for the process) for its run, so any thread may call them;
// calls on one archive are served one at a time. The exceptions:
// VFileGetFileSize of a file opened from disk leaves the lock before it asks
// the system for the size, and a read of an archive on a CD-ROM drive leaves
// it while it waits (see VFileReadFile). Closing a file while another thread
// still uses its handle is the caller's error; a read already waiting, or
// queued with OVERLAPPED, still completes.
//
// Archives on a CD-ROM drive (natively also any folder at or below one named
// in VELLUM_CDROM_PATHS) are read by one background thread, the read worker,
// started at the first open of such an archive and ended at process exit. It
// serves the reads of all threads in the order their bytes lie in the host
// file, so that the drive seeks forward.

// Open flags of VFileOpenFile; other bits are ignored.
#define OPEN_DISK_FIRST 0x00000001u  // try a plain file in the program folder first
#define OPEN_RAW_HANDLE 0x00000004u  // hand back an OS file handle, not a file handle

// Opens the archive in the host file `path` and enters it in the process's
// archive list (higher `priority` first; among equals the later open first).
// A relative path that names no file from the current folder is taken from
// the program's folder. `flags` is reserved (pass 0). *archive gets the
// handle, or null on failure. The archive starts at a multiple of 512 and
// ends at the file's end or 24 bytes (a trailer) before it; in a Windows
// program signed with a code-signing certificate after the archive was
// appended, it ends where the signer's zero padding (below 8 bytes) and the
// certificate table begin, or the padding alone once the signature is
// removed. Errors: 87 for a null argument or empty path; the system's error
// of the failed open; ERROR_FILE_TOO_LARGE (223) for a host file of 4 GiB
// or more, whose bytes 32-bit offsets cannot reach; VELLUM_ERROR_NOT_ARCHIVE
// when the file holds no usable archive (nothing is left open after a
// failure). The caller owns one reference,
// dropped by VFileCloseArchive.
BOOL VFileOpenArchive(const char* path, int32_t priority, uint32_t flags, HANDLE* archive);
// Takes the archive out of the list and drops the opener's reference; files
// still open in it keep it alive and readable. TRUE, or FALSE with 6.
BOOL VFileCloseArchive(HANDLE archive);

// Opens the file `name` from `archive`, or with a null archive from the
// first archive of the list that holds it. With OPEN_DISK_FIRST a plain file
// of that name in the program's folder (or the absolute name) is tried first.
// *file gets a file handle (close it with VFileCloseFile) or, with
// OPEN_RAW_HANDLE, an OS file handle positioned at the file's bytes (close it
// with CloseHandle); null on failure. Errors: 87 for a null argument or empty
// name, 2 when no archive holds the name, 1006 when its entry holds no file,
// lies outside the block table, or is packed or enciphered and a raw handle
// was asked for, 2 when the host file cannot be opened again for a raw handle
// (*file is then INVALID_HANDLE_VALUE), 6 for a bad archive handle.
BOOL VFileOpenFile(HANDLE archive, const char* name, uint32_t flags, HANDLE* file);
// The low 32 bits of the file's size (unpacked size for a file in an
// archive); *high, when given, the high 32 bits (0 for a file in an archive).
// 0 is also a real size: a success sets the last-error code to 0 (NO_ERROR),
// so 0 with a last error of 0 is an empty file. Failures give 0 (and *high
// 0): error 6 for a bad handle, the system's error when the size of a disk
// file cannot be taken.
uint32_t VFileGetFileSize(HANDLE file, uint32_t* high);
// Closes a file handle from VFileOpenFile. TRUE, or FALSE with 6.
BOOL VFileCloseFile(HANDLE file);
// Reads `toRead` bytes of an open file into `buffer`. Without `overlapped`
// the read starts at the file's read position and moves it by the bytes
// delivered; with it, at overlapped->Offset, leaving the position alone, and
// overlapped->hEvent (when not null) is set once the read is done. A file in
// an archive is read sector by sector (deciphered, unpacked); a file opened
// from disk is read from its own handle. *bytesRead, when given, gets the
// bytes delivered. TRUE when all `toRead` bytes came; 87 for a null buffer
// (also with `toRead` 0), 6 for a bad handle.
// - A file in an archive: FALSE with 38 when the end of the file, or a
//   damaged sector offset table, came first; the bytes before it are
//   delivered, counted in *bytesRead and (without `overlapped`) added to the
//   read position. A sector that unpacks short delivers zero bytes for what
//   is missing. A multi-method sector that cannot be unpacked ends the process
//   through the fatal report (VELLUM_ERROR_FILE_CORRUPT).
// - A file in an archive on a CD-ROM drive is read by the read worker. With
//   `overlapped` the call returns FALSE with ERROR_IO_PENDING (997) at once,
//   counting nothing; the bytes and the event come later (the buffer must
//   stay valid until the event is set; with a null hEvent the end of the
//   read is not signalled). Without it the call waits for the bytes without
//   holding the lock, and must not be made by a thread that holds it. A read
//   that runs past the end counts the bytes up to the end, as elsewhere.
// - A file opened from disk: every byte asked for, or the fatal report. A
//   read that runs past the disk file's end is a read that came short: the
//   report (ERROR_HANDLE_EOF, the file's name) ends the process.
// - The host file of an archive that cannot be read, or comes short, ends the
//   process through the fatal report with the system's error code.
BOOL VFileReadFile(HANDLE file, void* buffer, uint32_t toRead, uint32_t* bytesRead,
                   LPOVERLAPPED overlapped);
// Reads `toRead` bytes of a file in an archive from `position` and tells a
// damaged file from a sound one: a sector whose table is damaged, that lies
// beyond the archive, cannot be unpacked or unpacks short is never
// zero-filled and never ends the process. Leaves the read position alone.
// TRUE when all came; FALSE with 38 when the file ends first, or with
// VELLUM_ERROR_FILE_CORRUPT at a sector that is not sound; *bytesRead (when
// given) gets the sound bytes before either. 87 for a null buffer or a file
// opened from disk, 6 for a bad handle. Reads in the caller's thread, also
// for an archive on a CD-ROM drive, whose files must then not be read
// through VFileReadFile at the same time. Fastest in runs that are whole
// sectors (VFileGetSectorSize) at multiples of the sector size.
BOOL VFileReadFileChecked(HANDLE file, uint32_t position, void* buffer, uint32_t toRead,
                          uint32_t* bytesRead);
// The sector size of the archive that holds `file`; 0 with 6 for a bad
// handle, 87 for a file opened from disk.
uint32_t VFileGetSectorSize(HANDLE file);

// Result codes of VFileAuthenticateArchive.
#define VFILE_AUTH_NO_VERDICT 0u     // the cryptographic services, the key container,
                                     // the mapping, the key or the digest failed
#define VFILE_AUTH_NO_SIGNATURE 1u   // the archive has no "(signature)" entry
#define VFILE_AUTH_BAD_SIGNATURE 2u  // the entry is unusable, or the signature
                                     // does not match
#define VFILE_AUTH_UNKNOWN_KEY 3u    // the entry names a key the program lacks
#define VFILE_AUTH_VALID 5u          // the signature is valid

// Checks the archive's signature: the entry "(signature)" (stored, plain,
// more than 8 bytes: a key index, 4 bytes not read, then the signature least
// significant byte first) must hold an RSA signature, by the key that the
// program carries as resource "ORRERYKEY" of type "#256" (a PUBLICKEYBLOB),
// of the MD5 digest of the whole archive with the entry's bytes counted as
// zeros. Returns TRUE only for a valid signature. *result, when given, gets
// the code (VFILE_AUTH_*); on every FALSE return the last error is
// ERROR_NOT_AUTHENTICATED (1244), except for a bad archive handle (6, code 0).
// The order of the steps decides the code: no entry gives 1 before anything
// is loaded; an unusable entry (2) or an unknown key index (3) is told only
// once the cryptographic services, the key container and the mapping are
// there (0 otherwise); a missing or unimportable key gives 0. An entry whose
// data does not lie wholly within the archive and the file is unusable, and
// none of it is read.
// Uses the CryptoAPI of "advapi32.dll", loaded for the call and freed after,
// with the key container "Orrery_Vellum" of "Microsoft Base Cryptographic
// Provider v1.0", which it creates when missing and deletes at the end. Reads
// the host file through a read-only mapping of its own, one view of at most
// 1 MB (and the allocation granularity) at a time, so a patch of any size
// costs the same memory; a view the system refuses gives code 0. Writes
// nothing.
// Takes the archive lock only to find the entry and to hold a reference to
// the archive (a close on another thread waits for nothing and frees nothing
// under it); the digest runs without it. Allocates at most 64 KB.
BOOL VFileAuthenticateArchive(HANDLE archive, uint32_t* result);

// ---------------------------------------------------------------------------
// Inspecting an archive
// ---------------------------------------------------------------------------
// What an open archive holds, as its tables describe it, for tools that show
// or check an archive: the header, each hash-table slot with its block entry
// and, for a packed file, its sector offset table, and why a slot names no
// file that can be read. The tables are the library's deciphered copies; the
// only bytes read from the host file are sector offset tables (when asked
// for), each within the archive, through a handle of the call's own. Nothing
// here reads outside a table, however the archive was made. A host file
// that cannot be read, or has become shorter, ends the process through the
// fatal report, as every read of the archive module does.
//
// Locking: each call holds the archive lock for its run, visitors included.
// A visitor may call the library's archive operations (the lock is
// re-entrant; closing the archive is allowed, the visit holds a reference),
// but must not wait for another thread that takes the lock.

// The archive as a whole. Offsets of tables count from the archive's start.
typedef struct VFileArchiveInfo {
  uint32_t archiveOffset;  // where the header lies in the host file (a multiple of 512)
  uint64_t hostSize;       // the host file's size now
  BOOL trailer;            // the archive is followed by the 24-byte trailer
  // The header's fields as stored.
  uint32_t magic;
  uint32_t headerSize;
  uint32_t archiveSize;
  uint16_t unused;         // the 2 bytes at offset 12
  uint16_t sectorShift;    // the whole field; only its low byte counts
  uint32_t hashTableOffset;
  uint32_t blockTableOffset;
  uint32_t hashTableCount;
  uint32_t blockTableCount;
  uint32_t sectorSize;     // 512 << the shift
  // A Windows program signed with a code-signing certificate after the
  // archive was appended: the certificate table that ends the host file
  // (0, 0 when there is none), and the zero bytes (below 8) that the signer
  // put between the archive, or its trailer, and the table or, once the
  // signature is removed, the file's end.
  uint32_t certificateOffset;
  uint32_t certificateSize;
  uint32_t padding;
} VFileArchiveInfo;

// Fills *info. TRUE; FALSE with 87 for a null info, 6 for a bad archive
// handle, the system's error when the host file's size cannot be had.
BOOL VFileInspectArchive(HANDLE archive, VFileArchiveInfo* info);

// One entry of the block table.
typedef struct VFileBlockInfo {
  uint32_t index;       // in the block table
  uint32_t offset;      // as stored: from the archive's start (0: no data)
  uint32_t hostOffset;  // where the reader reads: from the host file's start;
                        // an offset of 0 stays 0
  uint32_t storedSize;  // not read by the reader
  uint32_t fileSize;    // unpacked
  uint32_t flags;       // the flag word (existence, cipher, key, method)
} VFileBlockInfo;

// Why a slot names no file that can be read (VFileSlotInfo.reason), in the
// order the checks are made: the first that applies.
#define VFILE_SLOT_READABLE 0u          // as far as the tables tell
#define VFILE_SLOT_EMPTY 1u             // never used
#define VFILE_SLOT_DELETED 2u           // held a file that was removed
#define VFILE_SLOT_BAD_BLOCK_INDEX 3u   // the block index is at or beyond the block count
#define VFILE_SLOT_NO_FILE 4u           // the block entry lacks its existence flag
#define VFILE_SLOT_DATA_OUTSIDE 5u      // unpacked: the bytes run beyond the archive
#define VFILE_SLOT_TABLE_OUTSIDE 6u     // packed: the sector offset table does not
                                        // lie within the archive
#define VFILE_SLOT_BAD_SECTOR_OFFSETS 7u  // the table's offsets decrease, or its
                                          // sectors end beyond the archive

// What is known of a slot's sector offset table (VFileSlotInfo.tableState).
#define VFILE_TABLE_NONE 0u         // the slot names no packed file
#define VFILE_TABLE_NOT_READ 1u     // not asked for, or it lies outside the archive
#define VFILE_TABLE_KEY_UNKNOWN 2u  // enciphered, and the file's name is not known
#define VFILE_TABLE_READ 3u         // sectorTable holds it, deciphered, and it was checked

// Flags of the slot visits.
#define VFILE_INSPECT_SECTOR_TABLES 0x1u  // read and check the sector offset tables

// One slot of the hash table.
typedef struct VFileSlotInfo {
  uint32_t slot;        // in the hash table
  uint32_t nameHashA;   // name hashes of types 1 and 2
  uint32_t nameHashB;
  uint32_t variant;     // 0 for the default entry, the only one lookups find
  uint32_t blockIndex;  // as stored (0xFFFFFFFF empty, 0xFFFFFFFE deleted)
  uint32_t reason;      // VFILE_SLOT_*
  BOOL hasBlock;        // blockIndex lies within the block table: `block` is its entry
  VFileBlockInfo block; // all 0 without one
  uint32_t sectorCount; // of the file's size in the archive's sectors
  // Bytes of the archive from hostOffset to the archive's end; 0 when the
  // data's start lies outside the archive.
  uint32_t dataRoom;
  uint32_t tableState;        // VFILE_TABLE_*
  uint32_t sectorTableWords;  // sectorCount + 1 for a packed file
  // With VFILE_TABLE_READ: the sectorTableWords offsets, each counted from
  // the file's offset. Valid only during the visit; null otherwise.
  const uint32_t* sectorTable;
  // With VFILE_SLOT_BAD_SECTOR_OFFSETS: the first sector whose offsets are
  // wrong (its end lies before its start), or sectorCount when the last
  // sector ends beyond the archive.
  uint32_t badSector;
} VFileSlotInfo;

// Called once per slot; FALSE ends the visit early (the call still
// succeeds). `slot` and what it points to are valid during the call only.
typedef BOOL (*VFileSlotVisitor)(void* context, const VFileSlotInfo* slot);
// Called once per block entry, in the same way.
typedef BOOL (*VFileBlockVisitor)(void* context, const VFileBlockInfo* block);

// Visits every slot of the hash table in order, 0 first. With
// VFILE_INSPECT_SECTOR_TABLES the sector offset table of each packed file
// within the archive is read and checked, except an enciphered one (its key
// comes from a name the archive does not store: VFILE_TABLE_KEY_UNKNOWN);
// each is read whole, into an allocation as large as the table.
// TRUE once visited; FALSE with 87 for a null visitor, 6 for a bad archive
// handle, the system's error when the host file cannot be opened again for
// the tables (nothing is visited then). Other bits of `flags` are ignored.
BOOL VFileInspectSlots(HANDLE archive, uint32_t flags, VFileSlotVisitor visitor, void* context);
// Visits the slot that a lookup of `name` finds (its default entry), with
// the file's key known, so an enciphered table is read too. As
// VFileInspectSlots; also 87 for a null or empty name, 2 when the archive
// has no entry of that name (the visitor is not called).
BOOL VFileInspectName(HANDLE archive, const char* name, uint32_t flags, VFileSlotVisitor visitor,
                      void* context);
// Visits every entry of the block table in order. TRUE once visited; FALSE
// with 87 for a null visitor, 6 for a bad archive handle.
BOOL VFileInspectBlocks(HANDLE archive, VFileBlockVisitor visitor, void* context);

// ---------------------------------------------------------------------------
// Replacing a file safely
// ---------------------------------------------------------------------------

// Hands VFileReplaceFile the next bytes of the new content: *bytes and
// *count, a count of 0 at the end. The bytes stay valid until the next call.
// FALSE stops the replacement; the source sets the last-error code.
typedef BOOL (*VFileReplaceSource)(void* context, const uint8_t** bytes, uint32_t* count);

// The step of VFileReplaceFile that failed.
#define VREPLACE_CREATE 1  // the temporary file could not be created
#define VREPLACE_SOURCE 2  // the source returned FALSE
#define VREPLACE_WRITE 3   // a write, the size check or the flush failed
#define VREPLACE_MOVE 4    // the temporary file could not take the target's place

// Gives `target` the bytes of `source`, or leaves it exactly as it was: they
// go to a new temporary file in the target's folder, are written, counted
// and flushed to the disk, and only then does one MoveFileExA (replacing,
// writing through) put the file in the target's place. On failure the
// temporary file is gone, *failedStep (when given) says which step failed
// and the last-error code is that step's: 87 for a null argument or an empty
// target, 206 when the target or the temporary path does not fit in
// MAX_PATH, the system's code of the failed call, the source's own.
// A missing folder is not created (3); a folder or a read-only file in the
// target's place is refused before anything is written (5, VREPLACE_MOVE).
// Takes no lock; the source is called in the caller's thread.
BOOL VFileReplaceFile(const char* target, VFileReplaceSource source, void* context,
                      uint32_t* failedStep);

// Writes the whole new content itself through `file`, the temporary file,
// open for reading and writing at position 0: appending, going back to
// rewrite bytes it wrote (SetFilePointer, WriteFile) or reading them again
// (ReadFile). It sets *size to the bytes the file must hold. FALSE stops the
// replacement, with the last-error code set and *failedStep VREPLACE_SOURCE
// (the content could not be had) or VREPLACE_WRITE (a call on the file
// failed; the default).
typedef BOOL (*VFileReplaceWriter)(void* context, HANDLE file, uint64_t* size,
                                   uint32_t* failedStep);

// VFileReplaceFile for content that is not written in one pass: `writer`
// fills the temporary file, then the same size check, flush and move, with
// the same results and codes.
BOOL VFileReplaceFileWith(const char* target, VFileReplaceWriter writer, void* context,
                          uint32_t* failedStep);

// Whether VFileReplaceFile can write `target` as far as its length goes:
// the target and the temporary file it puts in the target's folder both fit
// in MAX_PATH. The one bound for every tool that plans a replacement. FALSE
// with 87 for a null or empty target; touches nothing.
BOOL VFileReplaceTargetFits(const char* target);

// Replacements in groups, made durable together: each target's new content
// goes to a temporary file beside it, written as VFileReplaceFile writes
// it, and stays there, open, until the group is committed. The commit
// flushes every temporary to the disk (in one step where the system has
// one), and only then moves each into its target's place and makes the
// folders' new names durable. So a target keeps its old content until its
// new one is whole on the disk, as with VFileReplaceFile, for a few flushes
// per group instead of some per file. Until the commit every target is as
// it was; a process that ends before leaves the temporaries, which
// VFileSweepTemporaries removes. The record is its user's, used by one
// thread at a time; it holds up to VREPLACE_GROUP_FILES open files.
#define VREPLACE_GROUP_FILES 256
// A group whose new contents reach this many bytes takes no more: a failed
// commit costs no more than this, and no more is held back from the disk.
#define VREPLACE_GROUP_BYTES (64u << 20)

typedef struct VFileReplaceGroup {
  uint32_t count;  // replacements held
  uint64_t bytes;  // of their new contents
  HANDLE files[VREPLACE_GROUP_FILES];  // the temporaries, open
  char temporaries[VREPLACE_GROUP_FILES][MAX_PATH];
  char targets[VREPLACE_GROUP_FILES][MAX_PATH];
} VFileReplaceGroup;

// Empties a group that holds nothing (a new record, or a committed one).
void VFileClearReplaceGroup(VFileReplaceGroup* group);
// Whether the group takes no more: VREPLACE_GROUP_FILES held or
// VREPLACE_GROUP_BYTES written.
BOOL VFileReplaceGroupFull(const VFileReplaceGroup* group);
// Writes the bytes of `source` to a temporary file beside `target` and
// holds it in the group: TRUE once held (the target is replaced at the
// commit). FALSE as VFileReplaceFile fails before its flush (87 for a null
// argument, 206, the codes of VREPLACE_CREATE, VREPLACE_SOURCE and
// VREPLACE_WRITE, 5 for a folder or a read-only file at the target), the
// temporary gone and the group as it was; 111 (ERROR_BUFFER_OVERFLOW) for
// a full group.
BOOL VFileReplaceFileInGroup(VFileReplaceGroup* group, const char* target,
                             VFileReplaceSource source, void* context, uint32_t* failedStep);
// What became of replacement `index` (0 for the first held) at the commit:
// NO_ERROR once its target has the new content; else the code of its step
// that failed (the flush, the close, the move), its target as it was and its
// temporary gone, or the code of the folders' flush, its target new but not
// known to be on the disk.
typedef void (*VFileGroupResult)(void* context, uint32_t index, uint32_t code);
// Commits the group: every temporary flushed, then each moved into place in
// the order held, then the folders flushed; `result` (may be null) learns
// each replacement's outcome in that order. The group is empty afterwards.
void VFileCommitReplaceGroup(VFileReplaceGroup* group, VFileGroupResult result, void* context);

// Removes from `folder` the temporary files that a replacement left behind
// when its process ended before it could delete them (killed, or ended by
// the fatal report). Only names written by the replacement count:
// "~PPPPPPPPCCCC.tmp", exactly (12 hex digits 0-9 and upper-case A-F, the
// extension lower case), and only a plain file: not a folder, not a link,
// not read-only, hidden or system. A temporary file that its writer still
// holds (open with no sharing, in this process or another) cannot be
// deleted and is left: that is no failure of the sweep, nor is any other
// file that cannot be deleted. TRUE once the folder is read, with the
// number of files removed in *removed (when given); FALSE with 87 for a
// null or empty folder, 206 when a path in it would not fit in MAX_PATH,
// the system's code when the folder cannot be read (3 when it is not
// there). Only the folder itself is looked at, not its subfolders. Takes no
// lock.
BOOL VFileSweepTemporaries(const char* folder, uint32_t* removed);

// ---------------------------------------------------------------------------
// Deltas
// ---------------------------------------------------------------------------
// A delta entry of an archive turns one version of a file into the next
// (the format: vellum/delta/delta_format.h). It names the size and SHA-256
// of the version it updates (its source) and of the one it makes (its
// target), so it is applied only to the source, and a file already made is
// left alone. Digests come from the system's cryptographic services
// (advapi32's CryptoAPI, the PROV_RSA_AES provider type, CALG_SHA_256).

// What the file at a target is to a delta entry (VDeltaInfo.installed).
#define VDELTA_INSTALLED_TARGET 1   // the delta's target: nothing to do
#define VDELTA_INSTALLED_SOURCE 2   // the delta's source: it applies
#define VDELTA_INSTALLED_OTHER 3    // another content (a user's change, another version)
#define VDELTA_INSTALLED_MISSING 4  // no file there

// The delta's codecs (VDeltaInfo.codec).
#define VDELTA_CODEC_PREFIX 1    // zstd with the source as a referenced prefix
#define VDELTA_CODEC_COPY_ADD 2  // control triples, diff and extra bytes

typedef struct VDeltaInfo {
  uint32_t codec;       // VDELTA_CODEC_*
  uint32_t sourceSize;  // bytes of the version it updates
  uint32_t targetSize;  // bytes of the version it makes
  uint32_t installed;   // VDELTA_INSTALLED_*
  uint8_t sourceDigest[32];  // SHA-256 of the version it updates
  uint8_t targetDigest[32];  // SHA-256 of the version it makes
} VDeltaInfo;

// Reads the delta entry `name` of `archive` and compares the file at
// `target` (size first, then its SHA-256) with its source and target.
// TRUE with *info filled; FALSE with 87 for a null or empty argument, 2
// when the archive has no such entry, VELLUM_ERROR_FILE_CORRUPT (or the
// read's code) for an entry that is no delta this library reads, the
// system's code when the file there cannot be read or the digest cannot be
// made (a folder there: 5). Changes nothing. Takes the archive lock only
// inside the archive calls.
BOOL VDeltaInspect(HANDLE archive, const char* name, const char* target, VDeltaInfo* info);

// Brings the file at `target` to the delta's target: TRUE when it is the
// target now, either already (nothing is written) or because the delta was
// applied to the source that was there. The new content goes through
// VFileReplaceFileWith (a temporary file beside the target, flushed, then
// moved), and only when its size and SHA-256 are the target's: otherwise
// the old file stays as it was. *info (when given) gets what VDeltaInspect
// found before anything was done. FALSE with the codes of VDeltaInspect,
// and with VELLUM_ERROR_DELTA_SOURCE when the file there is missing or is
// neither version (nothing is written), VELLUM_ERROR_FILE_CORRUPT for a
// delta that does not decode, VELLUM_ERROR_DELTA_RESULT when it decodes to
// another content, the replacement's codes (VFileReplaceFileWith). The
// installed file is held open without write sharing from its digest to
// the end of the decoding, so that nobody changes it in between. Memory is
// bounded: the copy-add codec streams everything in pieces; the prefix
// codec holds its source (at most 64 MB) and a window of at most the
// target's size.
BOOL VDeltaApply(HANDLE archive, const char* name, const char* target, VDeltaInfo* info);

// The shared entry of an archive carries many small files packed together
// (the format: vellum/delta/shared_format.h), each a piece named as the
// list line that writes it names it.

// The size of the piece `name` of the archive's shared entry. TRUE with
// *size; FALSE with 87 for a null or empty argument, 2 when the archive has
// no shared entry or it no such piece, VELLUM_ERROR_FILE_CORRUPT (or the
// read's code) for an entry that is no shared entry this library reads.
// Takes the archive lock only inside the archive calls.
BOOL VDeltaFindShared(HANDLE archive, const char* name, uint32_t* size);

// Writes the piece `name` of the archive's shared entry to `target` through
// VFileReplaceFile (a file there is replaced only once the piece is whole).
// FALSE with the codes of VDeltaFindShared, VELLUM_ERROR_FILE_CORRUPT for
// content that does not decode, and the replacement's codes. Memory is
// bounded: the index (at most 256 KB), one decoder of a 256 KB window and a
// piece of 64 KB, whatever the sizes.
BOOL VDeltaExtractShared(HANDLE archive, const char* name, const char* target);
