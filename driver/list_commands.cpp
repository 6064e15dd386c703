// What the commands of the list do: delete and write a file of the install
// folder, and compose the command lines that queueing words append.
#include "driver.h"

namespace vpatch {
namespace {

const char kSourceName[] = "Prepatch";
// The memory manager's tags of an extracted file's buffer.
constexpr int32_t kExtractAllocLine = 136;
constexpr int32_t kExtractFreeLine = 151;

// Hands the whole buffer to VFileReplaceFile at once, then its end.
struct WholeBuffer {
  const uint8_t* bytes;
  uint32_t count;
  bool handed;
};

BOOL NextBytes(void* context, const uint8_t** bytes, uint32_t* count) {
  WholeBuffer* buffer = static_cast<WholeBuffer*>(context);
  *bytes = buffer->bytes;
  *count = buffer->handed ? 0 : buffer->count;
  buffer->handed = true;
  return TRUE;
}

bool HoldsBlank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == ' ' || *text == '\t') return true;
  }
  return false;
}

}  // namespace

void DeleteTarget(const char* target) { DeleteFileA(target); }

void ExtractToTarget(HANDLE archive, const char* argument, const char* target) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, argument, 0, &file)) return;
  const uint32_t size = VFileGetFileSize(file, nullptr);
  uint8_t* data = static_cast<uint8_t*>(VMemAlloc(size, kSourceName, kExtractAllocLine, 0));
  if (VFileReadFile(file, data, size, nullptr, nullptr)) {
    // The old file is replaced only once every byte of the new one is on
    // the disk; on any failure it stays as it was. A missing folder is not
    // created.
    WholeBuffer source = {data, size, false};
    VFileReplaceFile(target, NextBytes, &source, nullptr);
  }
  VMemFree(data, kSourceName, kExtractFreeLine, 0);
  VFileCloseFile(file);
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
