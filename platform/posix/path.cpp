// Windows-form paths on a POSIX file system: only the separator differs.
#include <cstring>

#include "vplatform.h"

namespace {
bool CopyMapped(const char* in, char* out, size_t size, char from, char to) {
  if (in == nullptr || out == nullptr || size == 0) return false;
  size_t length = std::strlen(in);
  if (length >= size) {
    out[0] = '\0';
    return false;
  }
  for (size_t i = 0; i < length; ++i) out[i] = in[i] == from ? to : in[i];
  out[length] = '\0';
  return true;
}
}  // namespace

namespace vposix {
bool ToPosixPath(const char* windowsPath, char* out, size_t size) {
  return CopyMapped(windowsPath, out, size, '\\', '/');
}

bool ToWindowsPath(const char* posixPath, char* out, size_t size) {
  return CopyMapped(posixPath, out, size, '/', '\\');
}
}  // namespace vposix
