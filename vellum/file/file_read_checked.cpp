// VFileReadFileChecked and VFileGetSectorSize: the checked read for callers
// of the public interface (the runner's extract and list), and the size of
// run it reads best in.
#include "file/startup_objects.h"
#include "file/file.h"

BOOL VFileReadFileChecked(HANDLE file, uint32_t position, void* buffer, uint32_t toRead,
                          uint32_t* bytesRead) {
  uint32_t got = 0;
  SectorFault fault{};
  const BOOL read = ReadFileChecked(file, position, buffer, toRead, &got, &fault);
  if (bytesRead != nullptr) *bytesRead = got;
  return read;
}

uint32_t VFileGetSectorSize(HANDLE handle) {
  EnterCriticalSection(&gArchiveLock);
  const FILEREC* file = FileFromHandle(handle);
  uint32_t size = 0;
  uint32_t code = ERROR_INVALID_HANDLE;
  if (file != nullptr && file->archive != nullptr) {
    size = file->archive->sectorSize;
  } else if (file != nullptr) {
    code = ERROR_INVALID_PARAMETER;
  }
  LeaveCriticalSection(&gArchiveLock);
  if (size == 0) VErrSetLastError(code);
  return size;
}
