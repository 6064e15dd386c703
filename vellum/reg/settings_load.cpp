// VRegLoadString and VRegLoadValue: one value read as text or as a number.
#include "reg/reg.h"

namespace {
bool Missing(const char* text) { return text == nullptr || text[0] == '\0'; }

// The number of a REG_DWORD from its little-endian bytes; a shorter value
// gives the bytes it has.
uint32_t DwordFromBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count && i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}
}  // namespace

BOOL VRegLoadString(const char* key, const char* name, uint32_t flags, char* buffer,
                    uint32_t size) {
  if (Missing(key) || Missing(name) || buffer == nullptr || size == 0) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t type = 0;
  uint32_t count = 0;
  if (!ReadRawValue(key, name, flags, &type, buffer, size, &count)) return FALSE;
  if (type == REG_SZ) {
    // Terminated even when the stored text lacks its NUL.
    buffer[count < size - 1 ? count : size - 1] = '\0';
  } else if (type == REG_DWORD) {
    char text[16];
    wsprintfA(text, "%u", DwordFromBytes(reinterpret_cast<const uint8_t*>(buffer), count));
    // The text may be longer than the 4 bytes read: a buffer too small for it
    // fails like a value too large for the buffer, never cut or overrun.
    if (VStrLen(text) >= size) {
      buffer[0] = '\0';
      VErrSetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    VStrCopy(buffer, text, size);
  }
  return TRUE;
}

BOOL VRegLoadValue(const char* key, const char* name, uint32_t flags, uint32_t* result) {
  if (Missing(key) || Missing(name) || result == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One byte more than the registry may fill, so that a text of the full
  // 256 bytes without its NUL still ends inside the buffer.
  char data[257] = {};
  uint32_t type = 0;
  uint32_t count = 0;
  if (!ReadRawValue(key, name, flags, &type, data, 256, &count)) return FALSE;
  if (type == REG_SZ) *result = ParseSettingNumber(data);
  else if (type == REG_DWORD) *result = DwordFromBytes(reinterpret_cast<const uint8_t*>(data), count);
  return TRUE;
}
