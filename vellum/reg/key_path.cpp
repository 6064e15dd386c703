// Key paths of the settings store: a root chosen by the flags, then the
// caller's key name.
#include "reg/reg.h"

HKEY RegHive(uint32_t flags) {
  return (flags & VREG_CURRENT_USER) != 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

BOOL BuildKeyPath(uint32_t flags, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  VStrCopy(buffer, (flags & VREG_SECOND_ROOT) != 0 ? RegSecondRoot() : RegMakerRoot(), size);
  return TRUE;
}

BOOL ComposeKeyPath(uint32_t flags, const char* key, char* path) {
  if (key == nullptr || !BuildKeyPath(flags, path, kRegKeyPathSize)) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (VStrLen(path) + VStrLen(key) >= kRegKeyPathSize) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  VStrAppend(path, key, kRegKeyPathSize);
  return TRUE;
}
