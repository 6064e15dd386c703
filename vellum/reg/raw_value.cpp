// One value in or out of the registry, with a key opened and closed per call.
#include "reg/reg.h"

// Reading and writing follow the same path: the flags and key become a hive and a full path, one
// value is moved, and the key is closed before the status is judged, so a failed transfer leaves
// no handle open.
BOOL ReadRawValue(const char* key, const char* name, uint32_t flags, uint32_t* type,
                  void* buffer, uint32_t size, uint32_t* sizeOut) {
  *sizeOut = 0;
  char path[kRegKeyPathSize];
  if (!ComposeKeyPath(flags, key, path)) return FALSE;
  HKEY opened = nullptr;
  if (RegOpenKeyExA(RegHive(flags), path, 0, KEY_READ, &opened) != ERROR_SUCCESS) return FALSE;
  DWORD valueType = 0;
  DWORD valueSize = size;
  // valueSize goes in as the buffer's capacity and comes back as the value's full size: 300 stored
  // bytes against a size of 256 give FALSE with *sizeOut at 300.
  LONG status = RegQueryValueExA(opened, name, nullptr, &valueType, static_cast<BYTE*>(buffer),
                                 &valueSize);
  RegCloseKey(opened);
  *type = static_cast<uint32_t>(valueType);
  *sizeOut = static_cast<uint32_t>(valueSize);
  return status == ERROR_SUCCESS;
}

BOOL WriteRawValue(const char* key, const char* name, uint32_t flags, uint32_t type,
                   const void* data, uint32_t size) {
  char path[kRegKeyPathSize];
  if (!ComposeKeyPath(flags, key, path)) return FALSE;
  HKEY created = nullptr;
  DWORD disposition = 0;
  // A key that already exists is opened with its other values kept.
  if (RegCreateKeyExA(RegHive(flags), path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &created, &disposition) != ERROR_SUCCESS)
    return FALSE;
  LONG status = RegSetValueExA(created, name, 0, type, static_cast<const BYTE*>(data), size);
  // Needs the handle still open; its result does not affect the return value.
  if ((flags & VREG_FLUSH) != 0) RegFlushKey(created);
  RegCloseKey(created);
  return status == ERROR_SUCCESS;
}
