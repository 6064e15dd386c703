// File calls that work on a path: attributes, full path names, and the
// mapping of errors and paths the other file calls share.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "files_internal.h"

namespace vposix {
// Callers must read errno before any other call and pass it in, since the stat below can change
// errno. `posixPath` matters only for ENOENT; the other cases map by number alone, and a number
// not listed becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error, const char* posixPath) {
  switch (error) {
    case ENOENT: {
      if (posixPath == nullptr) return ERROR_FILE_NOT_FOUND;
      std::string folder(posixPath);
      size_t slash = folder.find_last_of('/');
      // With no slash the parent is the working folder, and with the only slash in front it is the
      // root, so neither needs a stat.
      if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
      struct stat info;
      folder.resize(slash);
      // For "/a/b/c.txt" this tests "/a/b": if that is a folder, only the last name is missing
      // (2), otherwise the way to it is (3).
      return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                        : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EFAULT:
      return ERROR_NOACCESS;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The mode bits are tested apart from access() because access() grants the superuser writing even
// when no write bit is set. access() in turn catches a file others may write but this process may
// not, or a read-only file system.
bool IsReadOnly(const char* posixPath, const struct stat& info) {
  return (info.st_mode & 0222) == 0 || access(posixPath, W_OK) != 0;
}

bool PosixPathOf(LPCSTR path, char* out, size_t size) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (path[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!ToPosixPath(path, out, size)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}
}  // namespace vposix

DWORD GetFileAttributesA(LPCSTR path) {
  char posixPath[4096];
  if (!vposix::PosixPathOf(path, posixPath, sizeof posixPath)) return INVALID_FILE_ATTRIBUTES;
  // A device name in a folder that is there has the attributes of a file.
  const vposix::DevicePath device = vposix::DeviceOfPath(path);
  if (device == vposix::DevicePath::kMissingFolder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (device != vposix::DevicePath::kFile) return FILE_ATTRIBUTE_ARCHIVE;
  // The entry itself first: a link is a reparse point whatever it leads to.
  struct stat own;
  if (lstat(posixPath, &own) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, posixPath));
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD link = S_ISLNK(own.st_mode) ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
  struct stat info;
  // stat follows the link, so the folder and read-only bits below describe the target, while
  // `link` records the entry itself.
  if (stat(posixPath, &info) != 0) {
    if (link != 0) return FILE_ATTRIBUTE_ARCHIVE | link;  // a link that leads nowhere
    SetLastError(vposix::ErrorFromErrno(errno, posixPath));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (vposix::IsReadOnly(posixPath, info)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes | link;
}

// Success returns the length without the NUL; a buffer too small returns the size needed with it,
// leaving `buffer` and `filePart` untouched. The path itself need not exist, as it is resolved by
// its text. If the working folder comes out as "\w", "a/../b.txt" becomes "\w\b.txt": a size of 8
// returns 9, and a size of 9 returns 8.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (path == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (path[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full;
  if (path[0] != '\\' && path[0] != '/') {
    std::vector<char> folder(4096);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
      // ERANGE means only that the buffer is too short, so it doubles and tries again; any other
      // error ends the call.
      if (errno != ERANGE) {
        SetLastError(vposix::ErrorFromErrno(errno, nullptr));
        return 0;
      }
      folder.resize(folder.size() * 2);
    }
    std::vector<char> windowsFolder(std::strlen(folder.data()) + 1);
    vposix::ToWindowsPath(folder.data(), windowsFolder.data(), windowsFolder.size());
    full = std::string(windowsFolder.data()) + "\\";
  }
  full += path;
  // Slashes must be turned before normalizing, which splits on the backslash alone.
  for (char& c : full)
    if (c == '/') c = '\\';
  const std::string result = vposix::NormalizedRootedPath(full, '\\');
  DWORD length = static_cast<DWORD>(result.size());
  // A null buffer comes with size 0, so it always leaves here and never reaches the copy.
  if (length + 1 > size) return length + 1;
  std::memcpy(buffer, result.c_str(), length + 1);
  // The part points into the caller's buffer; a result ending in a backslash has no last name and
  // gives null.
  if (filePart != nullptr) {
    char* last = std::strrchr(buffer, '\\');
    *filePart = last != nullptr && last[1] != '\0' ? last + 1 : nullptr;
  }
  return length;
}
