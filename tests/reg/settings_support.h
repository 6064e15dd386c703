// Helpers of the settings and registry tests.
#pragma once

#include <string>

#include "test_support.h"
#include "vapi.h"

namespace regtest {

// A key name no earlier run has used, below "VellumTests\".
inline std::string UniqueKey(const std::string& label) {
  static unsigned serial = 0;
  return "VellumTests\\" + label + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount()) + "-" + std::to_string(++serial);
}

// Whether the registry is our SQLite one (it follows VELLUM_REGISTRY) rather
// than the system's.
inline bool RegistryIsOurs() { return std::string(vtest::ProgramSuffix()).empty(); }

// The raw value as the registry holds it; false when it cannot be read.
inline bool QueryRaw(HKEY hive, const std::string& path, const char* name, DWORD* type,
                     std::string* bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char buffer[512];
  DWORD size = sizeof buffer;
  LONG status = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  bytes->assign(buffer, size);
  return true;
}

inline bool KeyExists(HKEY hive, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace regtest
