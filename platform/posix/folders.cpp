// Folder calls: CreateDirectoryA and RemoveDirectoryA, with the system's
// codes for what is in the way.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_hook.h"
#include "files_internal.h"

namespace {

// The code a folder call gives for a DOS device name: a missing folder on
// the way is 3, the rest as the caller says of each kind of device.
DWORD DeviceCode(vposix::DevicePath device, DWORD null, DWORD console, DWORD absent) {
  switch (device) {
    case vposix::DevicePath::kMissingFolder: return ERROR_PATH_NOT_FOUND;
    case vposix::DevicePath::kNull: return null;
    case vposix::DevicePath::kConsole: return console;
    default: break;
  }
  return absent;
}

}  // namespace

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  (void)security;
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultCreateDirectory))) return FALSE;
  char posixPath[4096];
  if (!vposix::PosixPathOf(path, posixPath, sizeof posixPath)) return FALSE;
  const vposix::DevicePath device = vposix::DeviceOfPath(path);
  if (device != vposix::DevicePath::kFile) {
    SetLastError(DeviceCode(device, ERROR_ALREADY_EXISTS, ERROR_INVALID_HANDLE, ERROR_ALREADY_EXISTS));
    return FALSE;
  }
  if (mkdir(posixPath, 0777) != 0) {
    const int error = errno;
    SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : vposix::ErrorFromErrno(error, posixPath));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultRemoveDirectory))) return FALSE;
  char posixPath[4096];
  if (!vposix::PosixPathOf(path, posixPath, sizeof posixPath)) return FALSE;
  const vposix::DevicePath device = vposix::DeviceOfPath(path);
  if (device != vposix::DevicePath::kFile) {
    SetLastError(DeviceCode(device, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND));
    return FALSE;
  }
  struct stat own;
  if (lstat(posixPath, &own) != 0) {
    SetLastError(vposix::ErrorFromErrno(errno, posixPath));
    return FALSE;
  }
  struct stat info;
  const bool folder = stat(posixPath, &info) == 0 && S_ISDIR(info.st_mode);
  if (!folder) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // A link to a folder goes itself; what it leads to stays.
  if (S_ISLNK(own.st_mode) ? unlink(posixPath) != 0 : rmdir(posixPath) != 0) {
    const int error = errno;
    SetLastError(error == ENOTEMPTY || error == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                       : vposix::ErrorFromErrno(error, posixPath));
    return FALSE;
  }
  return TRUE;
}
