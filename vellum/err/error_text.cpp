// Error texts: the program's message table for the facilities it has texts
// for, the system's texts for every other code.
#include "report.h"

namespace {
struct Facility {
  uint32_t facility;
  HMODULE module;
};

// Facilities whose texts come from the program's own message table.
Facility facilities[] = {{0x510, nullptr}, {0x876, nullptr}, {0x878, nullptr}};
bool facilitiesReady = false;

HMODULE FacilityModule(uint32_t code) {
  uint32_t facility = (code >> 16) & 0xFFF;
  for (const Facility& entry : facilities)
    if (entry.facility == facility) return entry.module;
  return nullptr;
}
}  // namespace

BOOL VErrGetErrorStr(uint32_t code, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterCriticalSection(ErrorModuleLock());
  if (!facilitiesReady) {
    for (Facility& entry : facilities) entry.module = GetModuleHandleA(nullptr);
    facilitiesReady = true;
  }
  HMODULE module = FacilityModule(code);
  LeaveCriticalSection(ErrorModuleLock());

  buffer[0] = '\0';
  // Inserts such as %1 are left as they stand: there are no arguments.
  DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  FormatMessageA(flags, module, code, LANG_USER_DEFAULT, buffer, size, nullptr);
  return buffer[0] != '\0';
}
