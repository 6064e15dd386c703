// FindFirstFileA / FindNextFileA / FindClose over opendir and fnmatch.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "files_internal.h"

namespace {
// Set only once a search has its first match; FindNextFileA and FindClose refuse a state without
// it.
constexpr uint32_t kFindMagic = 0x46494E44;  // marks a live search handle

// The handle given to the caller is a pointer to this state, which owns the open directory stream
// until FindClose releases both.
struct FindState {
  uint32_t magic;
  DIR* dir;
  int matchFlags;  // 0, or FNM_CASEFOLD once no exact-case name matched
  char directory[4096];
  char pattern[MAX_PATH];
};

// Adds the seconds between 1601 and 1970, then splits the 64-bit count into halves. A time before
// 1970 still works: -1 wraps as unsigned, and the addition wraps it back to 11644473599.
FILETIME ToFileTime(const struct timespec& time) {
  // 100-nanosecond intervals since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
                   static_cast<uint64_t>(time.tv_nsec) / 100u;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

// Fills `data` only on success. False makes NextMatch pass over the entry, as when it was deleted
// after readdir returned it, or when its name would not fit cFileName with its NUL.
bool Describe(const FindState& state, const char* name, LPWIN32_FIND_DATAA data) {
  char full[4096 + MAX_PATH + 2];
  std::snprintf(full, sizeof full, "%s/%s", state.directory, name);
  struct stat info;
  if (lstat(full, &info) != 0 || std::strlen(name) >= MAX_PATH) return false;
  const bool link = S_ISLNK(info.st_mode);
  struct stat target;
  // A link counts as a folder when its target is one; a link that leads nowhere is listed as a
  // file.
  const bool folder = link ? stat(full, &target) == 0 && S_ISDIR(target.st_mode) : S_ISDIR(info.st_mode);
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (link) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // A link never gets the read-only bit here, whereas GetFileAttributesA takes that bit from the
  // link's target.
  if (!link && vposix::IsReadOnly(full, info)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // This is the time of the last inode change, so a chmod moves it as well.
  data->ftCreationTime = ToFileTime(info.st_ctim);
  data->ftLastAccessTime = ToFileTime(info.st_atim);
  data->ftLastWriteTime = ToFileTime(info.st_mtim);
  // Folders and links report size 0. A file of 5368709120 bytes is split into high 1 and low
  // 1073741824.
  uint64_t size = folder || link ? 0 : static_cast<uint64_t>(info.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::strcpy(data->cFileName, name);
  return true;
}

// Steps to the next directory entry that matches; false at the end.
bool NextMatch(FindState& state, LPWIN32_FIND_DATAA data) {
  // The stream keeps its place between calls, so each call goes on after the entry returned last.
  while (struct dirent* entry = readdir(state.dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The name is tested first, so only matching entries cost a stat. Without FNM_PERIOD, "*" also
    // matches names that begin with a dot.
    if (fnmatch(state.pattern, entry->d_name, state.matchFlags) == 0 &&
        Describe(state, entry->d_name, data))
      return true;
  }
  return false;
}
}  // namespace

HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
  if (path == nullptr || data == nullptr || path[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  char posixPath[4096];
  if (!vposix::ToPosixPath(path, posixPath, sizeof posixPath)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  FindState* state = new (std::nothrow) FindState();
  if (state == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  const char* slash = std::strrchr(posixPath, '/');
  const char* pattern = slash ? slash + 1 : posixPath;
  if (slash == nullptr) {
    // A bare pattern searches the working folder.
    std::strcpy(state->directory, ".");
  } else if (slash == posixPath) {
    // The root keeps its slash, since cutting the path there would leave an empty folder name.
    std::strcpy(state->directory, "/");
  } else {
    std::memcpy(state->directory, posixPath, static_cast<size_t>(slash - posixPath));
    state->directory[slash - posixPath] = '\0';
  }
  // A path ending in a slash leaves no pattern and finds nothing; the length limit keeps the copy
  // below within `pattern`.
  if (pattern[0] == '\0' || std::strlen(pattern) >= MAX_PATH) {
    delete state;
    SetLastError(pattern[0] == '\0' ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::strcpy(state->pattern, pattern);
  // The second pass ignores case and runs only if the first found nothing: "*.txt" in a folder
  // holding just "A.TXT" matches on that pass. The folder is reopened because the first pass has
  // read its stream to the end.
  for (int flags : {0, FNM_CASEFOLD}) {
    state->dir = opendir(state->directory);
    if (state->dir == nullptr) {
      delete state;
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    state->matchFlags = flags;
    if (NextMatch(*state, data)) {
      // The stream stays open past this return, already placed after the first match for
      // FindNextFileA.
      state->magic = kFindMagic;
      return state;
    }
    closedir(state->dir);
  }
  delete state;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  FindState* state = static_cast<FindState*>(find);
  if (find == nullptr || find == INVALID_HANDLE_VALUE || state->magic != kFindMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Matching keeps the flags of the pass that found the first name. Reaching the end does not
  // release the handle; FindClose is still needed.
  if (NextMatch(*state, data)) return TRUE;
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE find) {
  FindState* state = static_cast<FindState*>(find);
  if (find == nullptr || find == INVALID_HANDLE_VALUE || state->magic != kFindMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state->magic = 0;
  // The stream is closed before the state that holds its pointer is deleted.
  closedir(state->dir);
  delete state;
  return TRUE;
}
