// ---- Files (files.cpp, files_path.cpp) ------------------------------------------
// File handles over POSIX descriptors. Paths are in Windows form and mapped
// to POSIX ones by vposix::ToPosixPath ('\' to '/', rooted paths below
// VELLUM_ROOT when it is set, names found without regard to ASCII case when
// they do not exist as written); errors are the Windows codes: 2 for a missing
// file, 3 for a missing folder on the way, 5 for a folder or a refused
// access, 32 when an open handle of this process does not share the access
// asked for, 80 for CREATE_NEW on an existing file. Sharing is enforced among
// the handles of one process, and across processes for deletion alone: a
// handle opened without FILE_SHARE_DELETE holds a shared advisory lock
// (flock) on its file, so that another process's DeleteFileA of it fails
// (32) while the handle is open. Reads and writes are synchronous: an
// OVERLAPPED record is not supported (87).
//
// Names follow Windows' rules (name_rules.h): trailing dots and blanks of the
// last component are dropped ("keep.txt." is "keep.txt"), and a last
// component that is a DOS device name names the device in any folder that
// is there: NUL (any extension) opens the null device; CON, CONIN$ and
// CONOUT$ fail with 6 (no console); AUX, PRN, COM1-9 and LPT1-9 with 2 (no
// such port). Such a name is never deleted (87, 6 or 2), never moved or
// replaced (66 as target), and has the attributes of a file.
#pragma once

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
// Accepted and ignored: a folder still cannot be opened here (5).
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define NO_ERROR 0L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_BAD_DEV_TYPE 66L
#define ERROR_NOACCESS 998L

typedef LONG* PLONG;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS on an
// existing file succeed with last error ERROR_ALREADY_EXISTS, otherwise 0.
// A folder cannot be opened (5). FILE_ATTRIBUTE_READONLY on a new file makes
// it read-only; other attributes and flags are accepted and ignored.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to `count` bytes; TRUE with fewer (0 at the end) when the end of
// the file comes first. `overlapped` must be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
               LPOVERLAPPED overlapped);
// Moves the file pointer and returns the low 32 bits of the new position;
// with `high` the distance is the 64-bit (*high, distance) and *high receives
// the new position's high word, without it the distance is a signed 32-bit
// value and a position beyond 32 bits fails (87). A negative position fails
// with ERROR_NEGATIVE_SEEK, the pointer unmoved. Failure returns
// INVALID_SET_FILE_POINTER; a success that returns that value sets last
// error NO_ERROR so that callers with `high` can tell them apart.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
// The low 32 bits of the size, the high ones into *high when given. A low
// word of INVALID_FILE_SIZE sets NO_ERROR on success.
DWORD GetFileSize(HANDLE file, LPDWORD high);
// 5 for a folder, a read-only file or, 32, a file open without
// FILE_SHARE_DELETE in this process or another (a handle of this layer).
BOOL DeleteFileA(LPCSTR path);
// Writes what the handle has written through to the disk (fsync). 5 for a
// handle without write access.
BOOL FlushFileBuffers(HANDLE file);
// Gives a file or folder another name, in one step. An existing target is
// replaced only with MOVEFILE_REPLACE_EXISTING (else 183), and never when it
// is a folder, read-only or open in this process without FILE_SHARE_DELETE
// (5); a source so held open fails with 32. With MOVEFILE_WRITE_THROUGH the
// call returns once the new names are on the disk. The layer never copies:
// a move to another file system fails with ERROR_NOT_SAME_DEVICE (17), with
// MOVEFILE_COPY_ALLOWED too. A null target (deletion at the next start) is
// not supported (87).
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

// ---- Durable groups: calls of our own beside the system's ----------------------
// A group of new files made durable together, for replacements that flush
// many temporary files before they move them into place (the library's
// replacement groups). The twins for Windows are in platform/win32/vplatform.h,
// where they are the system's calls one by one.
//
// Makes what was written through each of the `count` open handles durable
// and sets codes[i] to NO_ERROR, or to the code of handle i's failure: 6
// for a foreign handle, 5 for one without write access, the sync's code.
// Here each handle is checked as FlushFileBuffers checks it (and counts as
// one FlushFileBuffers call to the fault hook), and then one syncfs of each
// file system they lie on makes the group durable at once (and all else
// written there, as sync -f does): a failed sync fails every handle on it.
void VPlatformFlushFiles(const HANDLE* files, DWORD count, DWORD* codes);
// Moves a flushed file `from` into the place of `to`, replacing a file
// there, as MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) does; the new
// names reach the disk with VPlatformFlushFolders.
BOOL VPlatformMoveFlushed(LPCSTR from, LPCSTR to);
// Makes the names that VPlatformMoveFlushed gave in the `count` folders
// durable: here one syncfs of each file system the folders lie on. FALSE
// with the code of the first that fails (a folder that cannot be opened,
// a sync).
BOOL VPlatformFlushFolders(const char* const* folders, DWORD count);
// FILE_ATTRIBUTE_DIRECTORY for a folder, else FILE_ATTRIBUTE_ARCHIVE, with
// FILE_ATTRIBUTE_READONLY when it cannot be written (no write permission for
// anyone, the superuser included, or none for this process); INVALID_FILE_ATTRIBUTES
// with 2 or 3 when missing. A symbolic link adds FILE_ATTRIBUTE_REPARSE_POINT
// (its own entry, by lstat) to what it leads to; one that leads nowhere is
// FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, as Windows shows a
// link by its own entry. Links met earlier in the path are followed.
DWORD GetFileAttributesA(LPCSTR path);
// The absolute Windows-form path: a path not starting with '\' is taken
// relative to the working folder; "." and ".." are resolved by their text
// and repeated separators merged. Returns its length, or, when the buffer is
// too small, the size needed including the NUL (the buffer untouched).
// *filePart (may be null) points at the last component in the buffer, or is
// null when the path ends with '\'.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);

// ---- Folders (folders.cpp) ------------------------------------------------------
// Makes the folder at `path` (its parent must be there); `security` is
// ignored. ERROR_ALREADY_EXISTS (183) when anything is there, a file or a
// folder, in any case of its name; 3 when the parent is missing (or is a
// file); 5 when the parent cannot be written. A DOS device name: 183 (NUL
// and the absent ports), 6 (the console names).
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// Removes the empty folder at `path`. ERROR_DIR_NOT_EMPTY (145) when it
// holds anything; ERROR_DIRECTORY (267) for a file; 2 when nothing is
// there, 3 when its parent is missing; 5 when the parent cannot be
// written. A symbolic link to a folder is removed itself, never what it
// leads to, as the system removes a folder link. A DOS device name: 6 (NUL
// and the console names), 2 (the absent ports).
BOOL RemoveDirectoryA(LPCSTR path);

namespace vposix {
// The number of ReadFile and SetFilePointer calls this process made, for
// tests that check how often a file is read or moved.
struct FileCalls {
  uint64_t reads;
  uint64_t seeks;
};
FileCalls FileCallCounts();
}  // namespace vposix
