// The program's module: one handle, the executable's path in Windows form
// (below the root of VELLUM_ROOT when it lies there, see path.cpp).
#include <unistd.h>

#include <cstring>

#include "vplatform.h"

struct VPosixModule {
  int unused;
};

namespace {
VPosixModule programModule = {0};
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return &programModule;
  SetLastError(126);  // ERROR_MOD_NOT_FOUND: only the program is a module here
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr && module != &programModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char posixPath[4096];
  ssize_t length = readlink("/proc/self/exe", posixPath, sizeof posixPath - 1);
  if (length <= 0) {
    buffer[0] = '\0';
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  posixPath[length] = '\0';
  char windowsPath[sizeof posixPath];
  if (!vposix::ToWindowsPath(posixPath, windowsPath, sizeof windowsPath)) {
    buffer[0] = '\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // As on current Windows: a name that does not fit is cut, ended with a NUL,
  // and the full size is returned with ERROR_INSUFFICIENT_BUFFER.
  const size_t full = std::strlen(windowsPath);
  DWORD copied = full < size ? static_cast<DWORD>(full) : size - 1;
  std::memcpy(buffer, windowsPath, copied);
  buffer[copied] = '\0';
  if (copied < full) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return copied;
}
