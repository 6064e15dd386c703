// VFileReplaceFile, VFileReplaceFileWith and ReplaceFileAtPath: new content
// for a file without ever leaving it half written or lost; and the first
// half of it for the replacement groups (replace_group.cpp).
//
// The temporary file is "~PPPPPPPPCCCC.tmp" in the target's folder (the
// process id and a count, in hex: temporary_name.h), created with CREATE_NEW
// and no sharing, so that it is never a file that was there or the far end
// of a link, and no sweep of the folder (VFileSweepTemporaries) deletes it
// while it is written; a name in use is passed over. Being in the target's
// folder keeps the final move on one volume, where it is a single rename. Every WriteFile must write all its
// bytes, the file's size must be the bytes handed (or, for a writer, the
// size it reports), and FlushFileBuffers must succeed before the handle is
// closed and the move is made.
#include "file/file.h"
#include "file/temporary_name.h"

namespace {

// Temporary names tried before giving up (a name is taken when another
// process or an earlier run of this one left it).
constexpr uint32_t kNameAttempts = 64;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The temporary path of `name` beside `target` (whose length is not
// bounded); false when it does not fit in kPathSize.
bool TemporaryPath(const char* target, const char* name, char* out) {
  uint32_t folder = VStrLen(target);
  while (folder > 0 && !IsSeparator(target[folder - 1])) --folder;
  if (folder + kTemporaryNameLength >= kPathSize) return false;
  VStrCopy(out, target, folder + 1);
  VStrAppend(out, name, kPathSize);
  return true;
}

// The result of a failed step: the temporary file closed and deleted, the
// step's code kept as the last error.
BOOL Fail(uint32_t step, uint32_t* failedStep, HANDLE file, const char* temporary) {
  const DWORD code = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (temporary != nullptr) DeleteFileA(temporary);
  if (failedStep != nullptr) *failedStep = step;
  VErrSetLastError(code);
  return FALSE;
}

}  // namespace

namespace {

// The writer of VFileReplaceFile: the source's pieces, one after the other.
struct SourceWriter {
  VFileReplaceSource source;
  void* context;
};

BOOL WritePieces(void* context, HANDLE file, uint64_t* size, uint32_t* failedStep) {
  const SourceWriter& writer = *static_cast<SourceWriter*>(context);
  *size = 0;
  for (;;) {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    if (!writer.source(writer.context, &bytes, &count)) {
      *failedStep = VREPLACE_SOURCE;
      return FALSE;
    }
    if (count == 0) return TRUE;
    if (bytes == nullptr) {
      VErrSetLastError(ERROR_INVALID_PARAMETER);
      *failedStep = VREPLACE_SOURCE;
      return FALSE;
    }
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr)) return FALSE;
    if (written != count) {  // a short write says nothing of its own
      VErrSetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    *size += count;
  }
}

}  // namespace

BOOL PrepareReplacement(const char* target, VFileReplaceWriter writer, void* context,
                        uint32_t* failedStep, HANDLE* written, char* temporary) {
  *written = INVALID_HANDLE_VALUE;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A folder or a read-only file in the target's place is not replaced (the
  // system's move refuses both, though not every implementation of it
  // refuses a read-only file): found before any byte is written.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    VErrSetLastError(ERROR_ACCESS_DENIED);
    return Fail(VREPLACE_MOVE, failedStep, file, nullptr);
  }
  for (uint32_t attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    char name[kTemporaryNameLength + 1];
    NextTemporaryName(name);
    if (!TemporaryPath(target, name, temporary)) {
      VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
      return Fail(VREPLACE_CREATE, failedStep, file, nullptr);
    }
    file = CreateFileA(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD code = GetLastError();
    if (file == INVALID_HANDLE_VALUE &&
        ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) ||
         attempt + 1 == kNameAttempts)) {
      return Fail(VREPLACE_CREATE, failedStep, file, nullptr);
    }
  }

  uint64_t total = 0;
  uint32_t writerStep = VREPLACE_WRITE;
  if (!writer(context, file, &total, &writerStep)) {
    if (writerStep != VREPLACE_SOURCE) writerStep = VREPLACE_WRITE;
    return Fail(writerStep, failedStep, file, temporary);
  }
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    return Fail(VREPLACE_WRITE, failedStep, file, temporary);
  }
  if ((static_cast<uint64_t>(high) << 32 | low) != total) {
    VErrSetLastError(ERROR_WRITE_FAULT);
    return Fail(VREPLACE_WRITE, failedStep, file, temporary);
  }
  *written = file;
  return TRUE;
}

namespace {

// The replacement, for a target of any length: only the temporary path must
// fit in kPathSize.
BOOL ReplaceWith(const char* target, VFileReplaceWriter writer, void* context,
                 uint32_t* failedStep) {
  char temporary[kPathSize];
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!PrepareReplacement(target, writer, context, failedStep, &file, temporary)) return FALSE;
  if (!FlushFileBuffers(file)) return Fail(VREPLACE_WRITE, failedStep, file, temporary);
  const HANDLE written = file;
  file = INVALID_HANDLE_VALUE;
  if (!CloseHandle(written)) return Fail(VREPLACE_WRITE, failedStep, file, temporary);
  if (!MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(VREPLACE_MOVE, failedStep, file, temporary);
  }
  return TRUE;
}

// The checks of the arguments that every form of the replacement makes.
bool ArgumentsGiven(const char* target, bool content, uint32_t* failedStep) {
  if (failedStep != nullptr) *failedStep = 0;
  if (target != nullptr && target[0] != '\0' && content) return true;
  VErrSetLastError(ERROR_INVALID_PARAMETER);
  Fail(VREPLACE_CREATE, failedStep, INVALID_HANDLE_VALUE, nullptr);
  return false;
}

}  // namespace

BOOL VFileReplaceFile(const char* target, VFileReplaceSource source, void* context,
                      uint32_t* failedStep) {
  if (!ArgumentsGiven(target, source != nullptr, failedStep)) return FALSE;
  SourceWriter writer{source, context};
  return VFileReplaceFileWith(target, WritePieces, &writer, failedStep);
}

BOOL VFileReplaceFileWith(const char* target, VFileReplaceWriter writer, void* context,
                          uint32_t* failedStep) {
  if (!ArgumentsGiven(target, writer != nullptr, failedStep)) return FALSE;
  if (VStrLen(target) >= kPathSize) {
    VErrSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Fail(VREPLACE_CREATE, failedStep, INVALID_HANDLE_VALUE, nullptr);
  }
  return ReplaceWith(target, writer, context, failedStep);
}

BOOL PrepareReplacementFrom(const char* target, VFileReplaceSource source, void* context,
                            uint32_t* failedStep, HANDLE* written, char* temporary) {
  SourceWriter writer{source, context};
  return PrepareReplacement(target, WritePieces, &writer, failedStep, written, temporary);
}

BOOL ReplaceFileAtPath(const char* target, VFileReplaceSource source, void* context,
                       uint32_t* failedStep) {
  if (!ArgumentsGiven(target, source != nullptr, failedStep)) return FALSE;
  SourceWriter writer{source, context};
  return ReplaceWith(target, WritePieces, &writer, failedStep);
}

BOOL VFileReplaceTargetFits(const char* target) {
  if (target == nullptr || target[0] == '\0') {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char name[kTemporaryNameLength + 1];
  TemporaryName(0, 0, name);
  char temporary[kPathSize];
  return VStrLen(target) < kPathSize && TemporaryPath(target, name, temporary) ? TRUE : FALSE;
}
