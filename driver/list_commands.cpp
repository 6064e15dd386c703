// What the commands of the list do: delete and write a file of the install
// folder, bring one to a delta's version, make and remove a folder there,
// and compose the command lines that queueing words append. Each says
// whether it did what its line says: the runner records a failure.
#include "delta/delta_format.h"
#include "driver.h"

namespace vpatch {
namespace {

const char kSourceName[] = "Prepatch";
// The memory manager's tags of an extracted file's run buffer.
constexpr int32_t kExtractAllocLine = 136;
constexpr int32_t kExtractFreeLine = 151;
// Runs of whole sectors, at least kLeastRun bytes, are read at a time; never
// more than kMostRun, whatever the archive declares (a larger sector is then
// read in parts, each through the archive's sector buffer).
constexpr uint32_t kLeastRun = 64u << 10;
constexpr uint32_t kMostRun = 1u << 20;

// The bytes of one file in the archive, run by run, for VFileReplaceFile,
// each run read through the checked read.
struct ArchiveSource {
  HANDLE file;
  uint32_t size;   // the file's unpacked size, as the archive declares it
  uint32_t done;   // bytes handed so far
  uint8_t* run;
  uint32_t runSize;
};

BOOL NextRun(void* context, const uint8_t** bytes, uint32_t* count) {
  ArchiveSource& source = *static_cast<ArchiveSource*>(context);
  *bytes = source.run;
  *count = 0;
  if (source.done == source.size) return TRUE;
  const uint32_t rest = source.size - source.done;
  const uint32_t want = rest < source.runSize ? rest : source.runSize;
  // A damaged, short or over-long file stops here, with the read's code;
  // the replacement then leaves the old file as it was.
  if (!VFileReadFileChecked(source.file, source.done, source.run, want, nullptr)) return FALSE;
  source.done += want;
  *count = want;
  return TRUE;
}

// The run for a file of `size` bytes in sectors of `sectorSize` (a power of
// two): whole sectors, at least kLeastRun, at most kMostRun, never more than
// the file.
uint32_t RunSize(uint32_t size, uint32_t sectorSize) {
  uint32_t run = sectorSize == 0 || sectorSize > kMostRun ? kMostRun : sectorSize;
  while (run < kLeastRun) run *= 2;
  if (size < run) run = size == 0 ? 1 : size;
  return run;
}

bool HoldsBlank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == ' ' || *text == '\t') return true;
  }
  return false;
}

}  // namespace

uint32_t DeleteTarget(const char* target) {
  if (DeleteFileA(target)) return NO_ERROR;
  const DWORD code = GetLastError();
  // Nothing there (nor its folder): the line's aim is met.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? NO_ERROR : code;
}

uint32_t MakeFolderTarget(const char* target) {
  if (CreateDirectoryA(target, nullptr)) return NO_ERROR;
  const DWORD code = GetLastError();
  // Something is there: a folder is the line's aim, a file is in its way.
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return NO_ERROR;
    }
  }
  return code;
}

uint32_t RemoveFolderTarget(const char* target) {
  // The temporary files a killed run left there are the runner's own, not
  // the user's: they go first, as before a write. Then the system removes
  // only an empty folder: what a folder holds (a user's own files among it)
  // is never removed with it.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    VFileSweepTemporaries(target, nullptr);
  }
  if (RemoveDirectoryA(target)) return NO_ERROR;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? NO_ERROR : code;
}

uint32_t ExtractToTarget(HANDLE archive, const char* argument, const char* target) {
  return ExtractIntoGroup(archive, argument, target, nullptr);
}

uint32_t ExtractIntoGroup(HANDLE archive, const char* argument, const char* target,
                          VFileReplaceGroup* group) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, argument, 0, &file)) {
    const DWORD code = GetLastError();
    return code != NO_ERROR ? code : ERROR_FILE_NOT_FOUND;
  }
  // Only a run's worth is held: a declared size is never allocated whole, so
  // a file that claims more than the archive holds costs one run before its
  // first missing sector stops it.
  const uint32_t size = VFileGetFileSize(file, nullptr);
  const uint32_t runSize = RunSize(size, VFileGetSectorSize(file));
  uint8_t* run = static_cast<uint8_t*>(VMemAlloc(runSize, kSourceName, kExtractAllocLine, 0));
  ArchiveSource source = {file, size, 0, run, runSize};
  // The old file is replaced only once every byte of the new one is on the
  // disk; on any failure it stays as it was. A missing folder is not
  // created. What an earlier run left in the folder goes first.
  SweepTargetFolder(target);
  const BOOL replaced = group != nullptr
                            ? VFileReplaceFileInGroup(group, target, NextRun, &source, nullptr)
                            : VFileReplaceFile(target, NextRun, &source, nullptr);
  DWORD code = replaced ? NO_ERROR : GetLastError();
  if (!replaced && code == NO_ERROR) code = ERROR_WRITE_FAULT;
  VMemFree(run, kSourceName, kExtractFreeLine, 0);
  VFileCloseFile(file);
  return code;
}

uint32_t ApplyDeltaToTarget(HANDLE archive, const char* argument, const char* target) {
  SweepTargetFolder(target);
  if (VDeltaApply(archive, argument, target, nullptr)) return NO_ERROR;
  const DWORD code = GetLastError();
  if (code != VELLUM_ERROR_DELTA_SOURCE) return code != NO_ERROR ? code : ERROR_WRITE_FAULT;
  // Not the version the delta updates: the whole copy, when the patch
  // carries one (a name that does not fit is no copy).
  char whole[kPathSize];
  HANDLE copy = nullptr;
  if (!ComposeText(whole, sizeof whole, {argument, vdelta::kFallbackSuffix}) ||
      !VFileOpenFile(archive, whole, 0, &copy)) {
    return VELLUM_ERROR_DELTA_SOURCE;
  }
  VFileCloseFile(copy);
  return ExtractToTarget(archive, whole, target);
}

uint32_t ExtractSharedToTarget(HANDLE archive, const char* argument, const char* target) {
  SweepTargetFolder(target);
  if (VDeltaExtractShared(archive, argument, target)) return NO_ERROR;
  const DWORD code = GetLastError();
  return code != NO_ERROR ? code : ERROR_WRITE_FAULT;
}

bool InterpreterEntry(const char* argument, char* entry, uint32_t size) {
  char interpreter[kPathSize];
  const DWORD length = GetEnvironmentVariableA("COMSPEC", interpreter, sizeof interpreter);
  // Not set, empty, or longer than the buffer (whose contents then mean
  // nothing): the line is dropped.
  if (length == 0 || length >= sizeof interpreter) return false;
  // An interpreter path with blanks is quoted, as a program path must be.
  const bool quote = interpreter[0] != '"' && HoldsBlank(interpreter);
  return ComposeText(entry, size,
                     {quote ? "\"" : "", interpreter, quote ? "\"" : "", " /c ", argument});
}

}  // namespace vpatch
