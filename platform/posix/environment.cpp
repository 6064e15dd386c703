// Environment variables, found as Windows finds them: the name without
// regard to ASCII case (an exact match first).
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "vplatform.h"

extern char** environ;

namespace {
// The value of `name`, or null.
const char* FindValue(const char* name) {
  if (std::strchr(name, '=') != nullptr) return nullptr;
  if (const char* exact = std::getenv(name)) return exact;
  const size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}
}  // namespace

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (name == nullptr || name[0] == '\0' || (buffer == nullptr && size != 0)) {
    SetLastError(name == nullptr || name[0] == '\0' ? ERROR_ENVVAR_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = FindValue(name);
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const size_t length = std::strlen(value);
  if (length >= size) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}
