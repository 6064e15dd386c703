// Names taken relative to the program's folder.
#include "file/file.h"

namespace {

// The program's folder with a trailing '\', worked out at the first use and
// kept for the life of the process. Guarded by gArchiveLock. A program path
// that does not fit leaves it empty and gProgramFolderFits false: a cut
// path would be another folder.
char gProgramFolder[kPathSize];
bool gProgramFolderKnown = false;
bool gProgramFolderFits = false;

void WorkOutProgramFolder() {
  char path[kPathSize];
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathSize);
  gProgramFolderKnown = true;
  if (length == 0 || length >= kPathSize) return;  // none, or cut to fit (the size returned)
  gProgramFolderFits = true;
  path[length] = '\0';
  char* lastSeparator = VStrChr(path, '\\', TRUE);
  if (lastSeparator != nullptr) {
    lastSeparator[1] = '\0';
  } else {
    path[0] = '\0';
  }
  // The folder always ends in exactly one separator.
  if (path[0] == '\0' || path[VStrLen(path) - 1] != '\\') VStrAppend(path, "\\", kPathSize);
  VStrCopy(gProgramFolder, path, kPathSize);
}

}  // namespace

BOOL IsAbsoluteName(const char* name) {
  if (name == nullptr) return FALSE;
  if (name[0] == '\\') return TRUE;
  for (const char* p = name; p[0] != '\0'; ++p) {
    if ((p[0] == ':' || p[0] == '\\') && p[1] == '\\') return TRUE;
  }
  return FALSE;
}

BOOL MakeProgramPath(const char* name, char* out) {
  if (!gProgramFolderKnown) WorkOutProgramFolder();
  // Nothing is cut to fit: a shorter path would name another file.
  if (!gProgramFolderFits || VStrLen(gProgramFolder) + VStrLen(name) >= kPathSize) {
    VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  char joined[kPathSize];
  VStrCopy(joined, gProgramFolder, kPathSize);
  VStrAppend(joined, name, kPathSize);
  char full[kPathSize];
  const DWORD length = GetFullPathNameA(joined, kPathSize, full, nullptr);
  if (length >= kPathSize) VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
  if (length == 0 || length >= kPathSize) return FALSE;
  VStrCopy(out, full, kPathSize);
  return TRUE;
}
