// File handles: CreateFileA, ReadFile, WriteFile, SetFilePointer,
// GetFileSize, FlushFileBuffers, DeleteFileA and MoveFileExA, over POSIX
// descriptors, with the sharing rules of the handles open in this process.
// Across processes one rule is kept: a handle that does not share deletion
// holds a shared lock (flock) on its file, and DeleteFileA refuses a file
// that such a lock holds.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "fault_hook.h"
#include "files_internal.h"

namespace {
// Writes of this size and more start for the disk at once (see WriteFile).
constexpr DWORD kWriteBehindBytes = 256u << 10;

// One open file. CreateFileA builds the object and lists it in OpenFiles, the handle calls reach
// it through LookUpFile, and CloseFile takes it out and frees it. The object owns its descriptor.
// Access and share keep what the caller asked for, because the sharing checks and the access tests
// of ReadFile, WriteFile and FlushFileBuffers go by them and not by the descriptor's mode. Device
// and inode come from fstat on the opened descriptor and identify the file whatever path led to
// it.
struct FileObject {
  vposix::HandleHeader header;  // first: the handle is the object's address
  int descriptor;
  DWORD access;
  DWORD share;
  dev_t device;
  ino_t inode;
};

// Both counters go up before the fault hook and the argument checks, so calls that fail are
// counted too.
std::atomic<uint64_t> readCalls{0};
std::atomic<uint64_t> seekCalls{0};

// The open files of the process, for the sharing checks.
std::mutex openFilesLock;
// The vector is allocated once and never freed, so it stays usable while static objects are
// destroyed at exit. Every use needs openFilesLock held, since handles may be opened and closed on
// different threads.
std::vector<FileObject*>& OpenFiles() {
  static auto* files = new std::vector<FileObject*>();
  return *files;
}

// An inode number is unique only within its file system, so the device has to match as well. Two
// hard links to one file count as the same file.
bool SameFile(const FileObject* file, const struct stat& info) {
  return file->device == info.st_dev && file->inode == info.st_ino;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a new handle with `access` and `share` may join the open ones of
// the file: each side must share what the other one does. Called with
// openFilesLock held.
bool SharingAllows(const struct stat& info, DWORD access, DWORD share) {
  for (const FileObject* open : OpenFiles()) {
    if (!SameFile(open, info)) continue;
    // Example: a handle is open with GENERIC_READ and FILE_SHARE_READ. A new GENERIC_WRITE request
    // fails on the second test, as the open handle does not share writing. A new GENERIC_READ
    // request with share 0 passes the first two and fails on the third, as it would not tolerate
    // the reader already there.
    if ((access & GENERIC_READ) != 0 && (open->share & FILE_SHARE_READ) == 0) return false;
    if ((access & GENERIC_WRITE) != 0 && (open->share & FILE_SHARE_WRITE) == 0) return false;
    if ((open->access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) return false;
    if ((open->access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) return false;
  }
  return true;
}

// The close routine given to RegisterHandle. The entry must leave OpenFiles before the object is
// deleted, or a sharing check on another thread would follow a dangling pointer. The object is
// gone even when the result is FALSE, so a failed close cannot be tried again.
BOOL CloseFile(vposix::HandleHeader* header) {
  FileObject* file = reinterpret_cast<FileObject*>(header);
  {
    std::lock_guard<std::mutex> hold(openFilesLock);
    std::vector<FileObject*>& files = OpenFiles();
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i] == file) {
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  int result = close(file->descriptor);
  delete file;
  // On Linux the descriptor is released even when close reports EINTR, so that counts as success.
  // Calling close again could hit a descriptor another thread has just been given.
  if (result != 0 && errno != EINTR) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return FALSE;
  }
  return TRUE;
}

// Null when the handle is not a live file handle. The callers then return their failure value
// without setting an error of their own.
FileObject* LookUpFile(HANDLE handle) {
  return reinterpret_cast<FileObject*>(vposix::LookUpHandle(handle, vposix::kHandleFile));
}

// open(2) flags of an access and a disposition; false for an unknown
// disposition or truncation without write access.
bool OpenFlags(DWORD access, DWORD disposition, int* flags) {
  bool reads = (access & GENERIC_READ) != 0;
  bool writes = (access & GENERIC_WRITE) != 0;
  *flags = O_CLOEXEC | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW:
      *flags |= O_CREAT | O_EXCL;
      return true;
    case CREATE_ALWAYS:
      *flags |= O_CREAT | (writes ? O_TRUNC : 0);
      return true;
    case OPEN_EXISTING:
      return true;
    case OPEN_ALWAYS:
      *flags |= O_CREAT;
      return true;
    case TRUNCATE_EXISTING:
      *flags |= O_TRUNC;
      return writes;
    default:
      return false;
  }
}

// The file object of an open descriptor, registered as a handle; null (the
// descriptor closed, the last error set) when that fails. The caller adds it
// to the open files when sharing rules apply to it.
FileObject* WrapDescriptor(int descriptor, DWORD access, DWORD share) {
  struct stat info;
  FileObject* file = nullptr;
  if (fstat(descriptor, &info) == 0) file = new (std::nothrow) FileObject();
  if (file == nullptr) {
    close(descriptor);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  file->descriptor = descriptor;
  file->access = access;
  file->share = share;
  file->device = info.st_dev;
  file->inode = info.st_ino;
  if (vposix::RegisterHandle(&file->header, vposix::kHandleFile, CloseFile) == nullptr) {
    close(descriptor);
    delete file;
    return nullptr;
  }
  return file;
}

// The code a file call fails with on a device path other than a file: 3
// for a missing folder, 2 for an absent device, `otherwise` for the rest.
DWORD DeviceError(vposix::DevicePath device, DWORD otherwise) {
  if (device == vposix::DevicePath::kMissingFolder) return ERROR_PATH_NOT_FOUND;
  if (device == vposix::DevicePath::kAbsent) return ERROR_FILE_NOT_FOUND;
  return otherwise;
}

// A handle of the null device, for NUL with any extension in any folder: it
// takes every write and reads as empty, whatever the disposition asks (it
// creates and truncates nothing). A device shares with every handle. As
// with a file that is there, OPEN_ALWAYS sets ERROR_ALREADY_EXISTS (not
// CREATE_ALWAYS: the system's null device says nothing then).
HANDLE OpenNullDevice(DWORD access, DWORD share, DWORD disposition, int flags) {
  const int descriptor = open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
  if (descriptor < 0) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return INVALID_HANDLE_VALUE;
  }
  FileObject* file =
      WrapDescriptor(descriptor, access, share | FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (file == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}
}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)security;
  (void)templateFile;
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultCreateFile))) return INVALID_HANDLE_VALUE;
  char posixPath[4096];
  if (!vposix::PosixPathOf(path, posixPath, sizeof posixPath)) return INVALID_HANDLE_VALUE;
  int flags = 0;
  if (!OpenFlags(access, disposition, &flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const vposix::DevicePath device = vposix::DeviceOfPath(path);
  if (device == vposix::DevicePath::kNull) return OpenNullDevice(access, share, disposition, flags);
  if (device != vposix::DevicePath::kFile) {
    SetLastError(DeviceError(device, ERROR_INVALID_HANDLE));
    return INVALID_HANDLE_VALUE;
  }
  struct stat before;
  bool existed = stat(posixPath, &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  // The sharing check comes before open(2), which may truncate the file.
  std::unique_lock<std::mutex> hold(openFilesLock);
  if (existed && !SharingAllows(before, access, share)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  int descriptor = open(posixPath, flags, mode);
  if (descriptor < 0) {
    int error = errno;
    SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : vposix::ErrorFromErrno(error, posixPath));
    return INVALID_HANDLE_VALUE;
  }
  FileObject* file = WrapDescriptor(descriptor, access, share);
  if (file == nullptr) return INVALID_HANDLE_VALUE;
  OpenFiles().push_back(file);
  // Never waits: a lock that cannot be had now (another process's
  // DeleteFileA holds it for its check) leaves the handle without one.
  if ((share & FILE_SHARE_DELETE) == 0) flock(descriptor, LOCK_SH | LOCK_NB);
  bool reopened = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  ++readCalls;
  const vposix::FaultOutcome fault = vposix::FaultFor(vposix::kFaultReadFile, count);
  if (vposix::FaultFails(fault)) {
    if (read != nullptr) *read = 0;
    return FALSE;
  }
  if (count > fault.byteLimit) count = fault.byteLimit;
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return FALSE;
  if (overlapped != nullptr || read == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  if (buffer == nullptr && count != 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if ((file->access & GENERIC_READ) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  char* into = static_cast<char*>(buffer);
  while (*read < count) {
    ssize_t got = ::read(file->descriptor, into + *read, count - *read);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(vposix::ErrorFromErrno(errno, nullptr));
      return FALSE;
    }
    if (got == 0) break;  // the end of the file: success with what came
    *read += static_cast<DWORD>(got);
  }
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written,
               LPOVERLAPPED overlapped) {
  const vposix::FaultOutcome fault = vposix::FaultFor(vposix::kFaultWriteFile, count);
  if (vposix::FaultFails(fault)) {
    if (written != nullptr) *written = 0;
    return FALSE;
  }
  if (count > fault.byteLimit) count = fault.byteLimit;
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return FALSE;
  if (overlapped != nullptr || written == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *written = 0;
  if (buffer == nullptr && count != 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if ((file->access & GENERIC_WRITE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const char* from = static_cast<const char*>(buffer);
  while (*written < count) {
    ssize_t put = ::write(file->descriptor, from + *written, count - *written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      SetLastError(put == 0 ? ERROR_DISK_FULL : vposix::ErrorFromErrno(errno, nullptr));
      return FALSE;
    }
    *written += static_cast<DWORD>(put);
  }
  // Write-behind, as the system's cache manager does it: what a large write
  // leaves in the cache starts for the disk at once, so that a flush later
  // finds little left to wait for. Only a hint: its failure changes nothing.
  if (count >= kWriteBehindBytes) sync_file_range(file->descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
  return TRUE;
}

// Works out the absolute target first and calls lseek with SEEK_SET only after the range checks,
// so a rejected move leaves the pointer where it was.
DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method) {
  ++seekCalls;
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultSetFilePointer)))
    return INVALID_SET_FILE_POINTER;
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return INVALID_SET_FILE_POINTER;
  // The low half goes through uint32_t so that its sign does not spill into the high word. With
  // *high = 0 a distance of -1 means 4294967295; without `high` it means one byte back.
  int64_t move = high != nullptr ? static_cast<int64_t>(
                                       (static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                       static_cast<uint32_t>(distance))
                                 : static_cast<int64_t>(distance);
  int64_t base = 0;
  struct stat info;
  if (method == FILE_CURRENT) {
    // A seek by 0 from the current position reads the pointer without moving it.
    off_t here = lseek(file->descriptor, 0, SEEK_CUR);
    if (here < 0) {
      SetLastError(vposix::ErrorFromErrno(errno, nullptr));
      return INVALID_SET_FILE_POINTER;
    }
    base = here;
  } else if (method == FILE_END) {
    if (fstat(file->descriptor, &info) != 0) {
      SetLastError(vposix::ErrorFromErrno(errno, nullptr));
      return INVALID_SET_FILE_POINTER;
    }
    base = info.st_size;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Neither sum can overflow: base is a file offset and move at most 2^63.
  if ((move < 0 && base < -move) || (move > 0 && base > INT64_MAX - move)) {
    SetLastError(move < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + move;
  // Without `high` the caller could not see the upper half. From 4294967290 a move of 10 gives
  // 4294967300, which is over 4294967295 and is refused.
  if (high == nullptr && target > 0xFFFFFFFFll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->descriptor, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return INVALID_SET_FILE_POINTER;
  }
  if (high != nullptr) *high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target));
  // Position 0x1FFFFFFFF, for example, returns 0xFFFFFFFF with *high = 1, and only the cleared
  // last error marks it as a success.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

// A file of 5368709120 bytes gives *high = 1 and returns 1073741824. Without `high` the upper word
// is dropped and no error is raised.
DWORD GetFileSize(HANDLE handle, LPDWORD high) {
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(file->descriptor, &info) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL DeleteFileA(LPCSTR path) {
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultDeleteFile))) return FALSE;
  char posixPath[4096];
  if (!vposix::PosixPathOf(path, posixPath, sizeof posixPath)) return FALSE;
  const vposix::DevicePath device = vposix::DeviceOfPath(path);
  if (device != vposix::DevicePath::kFile) {
    SetLastError(DeviceError(device, device == vposix::DevicePath::kNull ? ERROR_INVALID_PARAMETER
                                                                        : ERROR_INVALID_HANDLE));
    return FALSE;
  }
  struct stat info;
  if (lstat(posixPath, &info) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, posixPath));
    return FALSE;
  }
  // A folder, or a file that cannot be written (read-only), is not deleted.
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && vposix::IsReadOnly(posixPath, info))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(openFilesLock);
  for (const FileObject* open : OpenFiles()) {
    if (SameFile(open, info) && (open->share & FILE_SHARE_DELETE) == 0) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  // Held by a handle of another process that does not share deletion: its
  // shared lock keeps this exclusive one away. The lock is kept through the
  // unlink, so no handle that opens meanwhile gets a lock of its own.
  int check = -1;
  if (S_ISREG(info.st_mode)) {
    check = open(posixPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (check >= 0 && fstat(check, &opened) == 0 && SameInode(opened, info) &&
        flock(check, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(check);
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  const int unlinked = unlink(posixPath);
  const int error = errno;
  if (check >= 0) close(check);
  if (unlinked != 0) {
    SetLastError(vposix::ErrorFromErrno(error, posixPath));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultFlushFileBuffers))) return FALSE;
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return FALSE;
  if ((file->access & GENERIC_WRITE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (fsync(file->descriptor) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return FALSE;
  }
  return TRUE;
}

void VPlatformFlushFiles(const HANDLE* files, DWORD count, DWORD* codes) {
  // One descriptor of each file system, the first handle's there.
  std::vector<std::pair<dev_t, int>> systems;
  std::vector<dev_t> deviceOf(count, 0);
  for (DWORD i = 0; i < count; ++i) {
    codes[i] = NO_ERROR;
    const vposix::FaultOutcome fault = vposix::FaultFor(vposix::kFaultFlushFileBuffers);
    FileObject* file = nullptr;
    struct stat info;
    if (fault.error != 0) {
      codes[i] = fault.error;
    } else if ((file = LookUpFile(files[i])) == nullptr) {
      codes[i] = ERROR_INVALID_HANDLE;
    } else if ((file->access & GENERIC_WRITE) == 0) {
      codes[i] = ERROR_ACCESS_DENIED;
    } else if (fstat(file->descriptor, &info) != 0) {
      codes[i] = vposix::ErrorFromErrno(errno, nullptr);
    } else {
      deviceOf[i] = info.st_dev;
      bool known = false;
      for (const auto& system : systems) known = known || system.first == info.st_dev;
      if (!known) systems.push_back({info.st_dev, file->descriptor});
    }
  }
  for (const auto& [device, descriptor] : systems) {
    if (syncfs(descriptor) == 0) continue;
    const DWORD code = vposix::ErrorFromErrno(errno, nullptr);
    for (DWORD i = 0; i < count; ++i) {
      if (codes[i] == NO_ERROR && deviceOf[i] == device) codes[i] = code;
    }
  }
}

BOOL VPlatformMoveFlushed(LPCSTR from, LPCSTR to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
}

BOOL VPlatformFlushFolders(const char* const* folders, DWORD count) {
  std::vector<dev_t> synced;
  for (DWORD i = 0; i < count; ++i) {
    char posixPath[4096];
    if (!vposix::PosixPathOf(folders[i], posixPath, sizeof posixPath)) return FALSE;
    const int descriptor = open(posixPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
      SetLastError(vposix::ErrorFromErrno(errno, posixPath));
      if (descriptor >= 0) close(descriptor);
      return FALSE;
    }
    bool done = false;
    for (dev_t device : synced) done = done || device == info.st_dev;
    const bool failed = !done && syncfs(descriptor) != 0;
    const int error = errno;
    close(descriptor);
    if (failed) {
      SetLastError(vposix::ErrorFromErrno(error, nullptr));
      return FALSE;
    }
    if (!done) synced.push_back(info.st_dev);
  }
  return TRUE;
}

namespace {
// Whether a handle of this process holds the file open without sharing its
// deletion (which a move or a replacement needs). Called with openFilesLock
// held.
bool OpenWithoutDeleteSharing(const struct stat& info) {
  for (const FileObject* open : OpenFiles())
    if (SameFile(open, info) && (open->share & FILE_SHARE_DELETE) == 0) return true;
  return false;
}

// The folder that holds `posixPath`.
std::string FolderOf(const char* posixPath) {
  std::string folder(posixPath);
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
}

// Makes the entries of `folder` durable.
bool SyncFolder(const std::string& folder) {
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool synced = fsync(descriptor) == 0;
  close(descriptor);
  return synced;
}
}  // namespace

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultMoveFile))) return FALSE;
  constexpr DWORD kKnownFlags =
      MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (to == nullptr || (flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char source[4096];
  char target[4096];
  if (!vposix::PosixPathOf(from, source, sizeof source) ||
      !vposix::PosixPathOf(to, target, sizeof target))
    return FALSE;
  // A device is neither moved nor replaced.
  const vposix::DevicePath sourceDevice = vposix::DeviceOfPath(from);
  if (sourceDevice != vposix::DevicePath::kFile) {
    SetLastError(DeviceError(sourceDevice, sourceDevice == vposix::DevicePath::kNull
                                               ? ERROR_INVALID_PARAMETER
                                               : ERROR_INVALID_HANDLE));
    return FALSE;
  }
  const vposix::DevicePath targetDevice = vposix::DeviceOfPath(to);
  if (targetDevice != vposix::DevicePath::kFile) {
    SetLastError(targetDevice == vposix::DevicePath::kMissingFolder ? ERROR_PATH_NOT_FOUND
                                                                    : ERROR_BAD_DEV_TYPE);
    return FALSE;
  }
  struct stat sourceInfo;
  if (lstat(source, &sourceInfo) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, source));
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(openFilesLock);
  struct stat targetInfo;
  if (lstat(target, &targetInfo) == 0 &&
      (targetInfo.st_dev != sourceInfo.st_dev || targetInfo.st_ino != sourceInfo.st_ino)) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // A folder, a read-only file or one held open is not replaced.
    if (S_ISDIR(targetInfo.st_mode) ||
        (!S_ISLNK(targetInfo.st_mode) && vposix::IsReadOnly(target, targetInfo)) ||
        OpenWithoutDeleteSharing(targetInfo)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (OpenWithoutDeleteSharing(sourceInfo)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (rename(source, target) != 0) {
    int error = errno;
    SetLastError(error == EXDEV ? ERROR_NOT_SAME_DEVICE : vposix::ErrorFromErrno(error, target));
    return FALSE;
  }
  // Both folders' entries changed; a move within one folder (a replacement
  // by a temporary file beside its target) has one folder to make durable.
  const std::string targetFolder = FolderOf(target), sourceFolder = FolderOf(source);
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0 &&
      (!SyncFolder(targetFolder) || (sourceFolder != targetFolder && !SyncFolder(sourceFolder)))) {
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    return FALSE;
  }
  return TRUE;
}

namespace vposix {
// Every bit in `access` must have been granted: a read-only handle asked for read and write is
// refused. The new descriptor shares its file offset with the handle, so reading or seeking
// through one moves the other.
int DuplicateDescriptor(HANDLE handle, DWORD access) {
  FileObject* file = LookUpFile(handle);
  if (file == nullptr) return -1;
  if ((file->access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  int descriptor = fcntl(file->descriptor, F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) SetLastError(ErrorFromErrno(errno, nullptr));
  return descriptor;
}

// The two loads are separate, so a call on another thread may fall between them.
FileCalls FileCallCounts() { return FileCalls{readCalls.load(), seekCalls.load()}; }
}  // namespace vposix
