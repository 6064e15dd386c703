// DigestFile: the size and SHA-256 of an open file, read in pieces.
#include "delta/delta.h"

bool DigestFile(HANDLE handle, uint32_t* size, uint8_t out[vdelta::kDigestBytes]) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) {
    VErrSetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    return false;
  }
  Sha256 digest;
  if (!BeginSha256(&digest)) return false;
  uint8_t* piece = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
  bool done = true;
  for (uint32_t at = 0; at < low && done;) {
    const uint32_t rest = low - at;
    const DWORD want = rest < kDeltaPiece ? rest : kDeltaPiece;
    DWORD got = 0;
    if (!ReadFile(handle, piece, want, &got, nullptr)) {
      done = false;
    } else if (got != want) {  // the file became shorter while it was read
      VErrSetLastError(ERROR_HANDLE_EOF);
      done = false;
    } else {
      done = AddSha256(&digest, piece, got);
      at += got;
    }
  }
  if (done) done = FinishSha256(&digest, out);
  const DWORD code = GetLastError();
  EndSha256(&digest);
  VMemFree(piece, kDeltaSource, __LINE__, 0);
  if (!done) {
    VErrSetLastError(code);
    return false;
  }
  *size = low;
  return true;
}
