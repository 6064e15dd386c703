// VFileSweepTemporaries: the temporary files a replacement left behind,
// removed from one folder.
//
// A candidate is taken by its name (temporary_name.h) and the attributes
// the folder's listing gives; a link is never deleted, since a deletion may
// reach what it leads to. It is deleted with DeleteFileA, which fails for a
// file that its writer holds open with no sharing, as every replacement
// holds its temporary file while it writes it: so a live writer keeps its
// file, in this process or another.
#include "file/file.h"
#include "file/temporary_name.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

BOOL Fail(uint32_t code) {
  VErrSetLastError(code);
  return FALSE;
}

}  // namespace

BOOL VFileSweepTemporaries(const char* folder, uint32_t* removed) {
  if (removed != nullptr) *removed = 0;
  if (folder == nullptr || folder[0] == '\0') return Fail(ERROR_INVALID_PARAMETER);
  // "folder\" then a name: the search pattern "*" and every temporary path
  // must fit.
  char path[kPathSize];
  const uint32_t length = VStrLen(folder);
  const bool separated = IsSeparator(folder[length - 1]);
  const uint32_t nameAt = length + (separated ? 0 : 1);
  if (nameAt + kTemporaryNameLength >= kPathSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
  VStrCopy(path, folder, kPathSize);
  if (!separated) VStrAppend(path, "\\", kPathSize);
  VStrAppend(path, "*", kPathSize);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // No entry at all (a drive's empty root): nothing to remove.
    return code == ERROR_FILE_NOT_FOUND ? TRUE : Fail(code);
  }
  uint32_t count = 0;
  do {
    if (!IsSweptEntry(found.cFileName, found.dwFileAttributes)) continue;
    path[nameAt] = '\0';
    VStrAppend(path, found.cFileName, kPathSize);
    if (DeleteFileA(path)) ++count;
  } while (FindNextFileA(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (removed != nullptr) *removed = count;
  return code == ERROR_NO_MORE_FILES ? TRUE : Fail(code);
}
