// VRegSaveData, VRegSaveString and VRegSaveValue: one value written, its key
// created when missing.
#include "reg/reg.h"

namespace {
bool Missing(const char* text) { return text == nullptr || text[0] == '\0'; }
}  // namespace

BOOL VRegSaveData(const char* key, const char* name, uint32_t flags, const void* data,
                  uint32_t size) {
  // No data stands for an empty string, which has at most its NUL to give.
  if (Missing(key) || Missing(name) || (data == nullptr && size > 1)) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (data == nullptr) data = "";
  uint32_t type = (flags & VREG_STRING_LIST) != 0 ? REG_MULTI_SZ : REG_BINARY;
  return WriteRawValue(key, name, flags, type, data, size);
}

BOOL VRegSaveString(const char* key, const char* name, uint32_t flags, const char* string) {
  if (Missing(key) || Missing(name) || string == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WriteRawValue(key, name, flags, REG_SZ, string, VStrLen(string) + 1);
}

BOOL VRegSaveValue(const char* key, const char* name, uint32_t flags, uint32_t value) {
  if (Missing(key) || Missing(name)) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteRawValue(key, name, flags, REG_DWORD, bytes, sizeof bytes);
}
