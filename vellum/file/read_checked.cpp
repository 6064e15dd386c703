// ReadFileChecked: a positioned read of a file in an archive that tells a
// damaged sector from a sound one. Whole sectors are loaded straight into
// the caller's buffer; a partial one (the range's head or tail, or a packed
// file's short last sector) through the archive's sector buffer. The
// one-sector cache is never read: an unchecked read may have left a damaged
// sector there, zero-filled.
#include <string.h>

#include "file/file.h"
#include "file/startup_objects.h"

namespace {

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

BOOL Finish(BOOL result, uint32_t code) {
  LeaveCriticalSection(&gArchiveLock);
  if (!result) VErrSetLastError(code);
  return result;
}

}  // namespace

BOOL ReadFileChecked(HANDLE handle, uint32_t position, void* buffer, uint32_t toRead,
                     uint32_t* bytesRead, SectorFault* fault) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (buffer == nullptr || bytesRead == nullptr || fault == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fault = SectorFault{};
  EnterCriticalSection(&gArchiveLock);
  FILEREC* file = FileFromHandle(handle);
  if (file == nullptr) return Finish(FALSE, ERROR_INVALID_HANDLE);
  if (file->archive == nullptr) return Finish(FALSE, ERROR_INVALID_PARAMETER);
  ARCHIVEREC* archive = file->archive;
  const uint32_t sectorSize = archive->sectorSize;
  const uint32_t fileSize = file->block->fileSize;
  const bool packed = (file->block->flags & vformat::BLOCK_METHOD_MASK) != 0;
  const uint32_t length = position < fileSize ? Min(toRead, fileSize - position) : 0;

  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < length && fault->kind == kSectorSound) {
    const uint32_t at = position + done;
    const uint32_t offset = at % sectorSize;
    const uint32_t rest = length - done;
    const uint32_t whole = offset == 0 ? rest - rest % sectorSize : 0;
    // An unpacked file's last sector needs no room beyond its bytes.
    const bool tail = !packed && offset == 0 && rest == fileSize - at;
    if (whole != 0 || tail) {
      const uint32_t want = tail ? rest : whole;
      const uint32_t got = LoadSectorsChecked(file, at, out + done, want, fault);
      done += got;
      if (got < want) break;
      continue;
    }
    const uint32_t start = at - offset;
    archive->cacheOwner = nullptr;  // the sector buffer is about to change
    const uint32_t room = packed ? sectorSize : Min(sectorSize, fileSize - start);
    const uint32_t got = LoadSectorsChecked(file, start, archive->sectorBuffer, room, fault);
    if (fault->kind != kSectorSound) break;
    const uint32_t n = Min(rest, got > offset ? got - offset : 0);
    memcpy(out + done, archive->sectorBuffer + offset, n);
    done += n;
    if (n == 0) break;  // not for a sound sector; but never loop on one
  }
  *bytesRead = done;
  if (fault->kind != kSectorSound) return Finish(FALSE, VELLUM_ERROR_FILE_CORRUPT);
  return Finish(done == toRead, ERROR_HANDLE_EOF);
}
