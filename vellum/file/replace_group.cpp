// Replacement groups (VFileReplaceFileInGroup, VFileCommitReplaceGroup):
// many replacements made durable with a few flushes.
//
// A group holds the temporaries that PrepareReplacementFrom wrote, open, in
// the order given. The commit keeps the order of a single replacement for
// each of them, only in steps over the whole group: every temporary is
// flushed (VPlatformFlushFiles), then each is closed and moved into its
// target's place (VPlatformMoveFlushed), then the folders that got new
// names are flushed (VPlatformFlushFolders). No target is moved onto before
// its own temporary is on the disk.
#include "file/file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The code of a call that failed, never NO_ERROR.
DWORD FailedCode() {
  const DWORD code = GetLastError();
  return code != NO_ERROR ? code : ERROR_WRITE_FAULT;
}

// The run of bytes handed to a held replacement, counted on the way.
struct CountedSource {
  VFileReplaceSource source;
  void* context;
  uint64_t bytes;
};

BOOL CountPieces(void* context, const uint8_t** bytes, uint32_t* count) {
  CountedSource& counted = *static_cast<CountedSource*>(context);
  if (!counted.source(counted.context, bytes, count)) return FALSE;
  counted.bytes += *count;
  return TRUE;
}

}  // namespace

void VFileClearReplaceGroup(VFileReplaceGroup* group) {
  if (group == nullptr) return;
  group->count = 0;
  group->bytes = 0;
}

BOOL VFileReplaceGroupFull(const VFileReplaceGroup* group) {
  return group != nullptr &&
         (group->count >= VREPLACE_GROUP_FILES || group->bytes >= VREPLACE_GROUP_BYTES);
}

BOOL VFileReplaceFileInGroup(VFileReplaceGroup* group, const char* target,
                             VFileReplaceSource source, void* context, uint32_t* failedStep) {
  if (failedStep != nullptr) *failedStep = 0;
  if (group == nullptr || target == nullptr || target[0] == '\0' || source == nullptr) {
    if (failedStep != nullptr) *failedStep = VREPLACE_CREATE;
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (VStrLen(target) >= kPathSize) {
    if (failedStep != nullptr) *failedStep = VREPLACE_CREATE;
    VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (VFileReplaceGroupFull(group)) {
    if (failedStep != nullptr) *failedStep = VREPLACE_CREATE;
    VErrSetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  const uint32_t at = group->count;
  CountedSource counted = {source, context, 0};
  if (!PrepareReplacementFrom(target, CountPieces, &counted, failedStep, &group->files[at],
                              group->temporaries[at])) {
    return FALSE;
  }
  VStrCopy(group->targets[at], target, kPathSize);
  group->bytes += counted.bytes;
  group->count = at + 1;
  return TRUE;
}

void VFileCommitReplaceGroup(VFileReplaceGroup* group, VFileGroupResult result, void* context) {
  if (group == nullptr) return;
  const uint32_t count = group->count;
  DWORD codes[VREPLACE_GROUP_FILES];
  VPlatformFlushFiles(group->files, count, codes);
  for (uint32_t i = 0; i < count; ++i) {
    if (!CloseHandle(group->files[i]) && codes[i] == NO_ERROR) codes[i] = FailedCode();
    if (codes[i] == NO_ERROR &&
        !VPlatformMoveFlushed(group->temporaries[i], group->targets[i])) {
      codes[i] = FailedCode();
    }
    if (codes[i] != NO_ERROR) DeleteFileA(group->temporaries[i]);
  }
  // The folders that got a new name, each once: each moved target cut at
  // its last separator, in place (the group is done with its targets).
  const char* folders[VREPLACE_GROUP_FILES];
  uint32_t folderCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (codes[i] != NO_ERROR) continue;
    char* folder = group->targets[i];
    uint32_t end = VStrLen(folder);
    while (end > 0 && !IsSeparator(folder[end - 1])) --end;
    // A target at the root of a drive keeps its separator ("C:\"), one
    // without a folder is in the working folder.
    const bool root = end == 1 || (end == 3 && folder[1] == ':');
    if (end == 0) {
      VStrCopy(folder, ".", kPathSize);
    } else {
      folder[root ? end : end - 1] = '\0';
    }
    bool known = false;
    for (uint32_t k = 0; k < folderCount && !known; ++k) {
      const char* a = folders[k];
      const char* b = folder;
      while (*a != '\0' && *a == *b) ++a, ++b;
      known = *a == *b;
    }
    if (!known) folders[folderCount++] = folder;
  }
  if (folderCount != 0 && !VPlatformFlushFolders(folders, folderCount)) {
    const DWORD code = FailedCode();
    for (uint32_t i = 0; i < count; ++i) {
      if (codes[i] == NO_ERROR) codes[i] = code;
    }
  }
  VFileClearReplaceGroup(group);
  if (result == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) result(context, i, codes[i]);
}
