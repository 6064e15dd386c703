// Names taken relative to the program's folder.
#include "file/file.h"

namespace {

// The program's folder with a trailing '\', worked out at the first use and
// kept for the life of the process. Guarded by gArchiveLock.
char gProgramFolder[kPathSize];
bool gProgramFolderKnown = false;

void WorkOutProgramFolder() {
  char path[kPathSize];
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathSize - 1);
  path[length < kPathSize ? length : kPathSize - 1] = '\0';
  char* lastSeparator = VStrChr(path, '\\', TRUE);
  if (lastSeparator != nullptr) {
    lastSeparator[1] = '\0';
  } else {
    path[0] = '\0';
  }
  // The folder always ends in exactly one separator.
  if (path[0] == '\0' || path[VStrLen(path) - 1] != '\\') VStrAppend(path, "\\", kPathSize);
  VStrCopy(gProgramFolder, path, kPathSize);
  gProgramFolderKnown = true;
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
  char joined[kPathSize];
  VStrCopy(joined, gProgramFolder, kPathSize);
  VStrAppend(joined, name, kPathSize);
  char full[kPathSize];
  const DWORD length = GetFullPathNameA(joined, kPathSize, full, nullptr);
  if (length == 0 || length >= kPathSize) return FALSE;
  VStrCopy(out, full, kPathSize);
  return TRUE;
}
