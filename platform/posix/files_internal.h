// Helpers shared by files.cpp and files_path.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

#include "vplatform.h"

namespace vposix {
// The Windows code for an errno of a call on `posixPath` (may be null): a
// missing entry is 3 when its folder is missing too, else 2.
DWORD ErrorFromErrno(int error, const char* posixPath);
// Whether the file at `posixPath` (its lstat or stat in `info`) is
// read-only: no one may write it, or this process may not. As the Windows
// attribute, it holds for the superuser too.
bool IsReadOnly(const char* posixPath, const struct stat& info);
// A rooted path (`separator` between its components) by its text: "."
// dropped, ".." taking the one before away (never above the root), empty
// components merged; it begins with the separator and ends with one when
// `path` does (or is the root alone).
std::string NormalizedRootedPath(const std::string& path, char separator);
// Maps a Windows-form path to a POSIX one; false with the Windows code set
// (87 for null, 3 for empty, 206 for too long).
bool PosixPathOf(LPCSTR path, char* out, size_t size);
// What a Windows-form path names by its last component (dos_devices.cpp): a
// file (kFile), or one of the devices Windows opens for a DOS device name
// whatever the extension. kMissingFolder: a device name in a folder that is
// not there (3, as for a file). The file calls give, for
//            CreateFileA  DeleteFileA  MoveFileExA to / from  attributes
// kNull      null device  87           66 / 87                ARCHIVE
// kConsole   6            6            66 / 6                 ARCHIVE
// kAbsent    2            2            66 / 2                 ARCHIVE
enum class DevicePath { kFile, kNull, kConsole, kAbsent, kMissingFolder };
DevicePath DeviceOfPath(LPCSTR path);
// A new descriptor (close-on-exec) of the file behind a live file handle that
// was opened with `access`; -1 with ERROR_INVALID_HANDLE for a handle that is
// not a live file, ERROR_ACCESS_DENIED when it lacks the access. The caller
// owns the descriptor, so it stays usable after the handle is closed.
int DuplicateDescriptor(HANDLE file, DWORD access);
}  // namespace vposix
