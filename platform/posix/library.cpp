// LoadLibraryA, GetProcAddress and FreeLibrary over a table of the libraries
// this layer provides: advapi32.dll with the CryptoAPI calls.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "vplatform.h"

struct VPosixModule {
  int unused;
};

namespace {

struct Export {
  const char* name;
  FARPROC function;
};

// Entry points as the loader hands them out: the real type is restored by
// the caller's cast, as with any system library.
template <typename Function>
FARPROC AsProc(Function* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

const Export kAdvapiExports[] = {
    {"CryptAcquireContextA", AsProc(CryptAcquireContextA)},
    {"CryptCreateHash", AsProc(CryptCreateHash)},
    {"CryptDestroyHash", AsProc(CryptDestroyHash)},
    {"CryptDestroyKey", AsProc(CryptDestroyKey)},
    {"CryptGetHashParam", AsProc(CryptGetHashParam)},
    {"CryptHashData", AsProc(CryptHashData)},
    {"CryptImportKey", AsProc(CryptImportKey)},
    {"CryptReleaseContext", AsProc(CryptReleaseContext)},
    {"CryptVerifySignatureA", AsProc(CryptVerifySignatureA)},
};

VPosixModule advapiModule = {0};
std::atomic<uint32_t> advapiLoads{0};

// Whether `name` names advapi32: the base name, case aside, with ".dll" or
// without an extension.
bool IsAdvapiName(const char* name) {
  const char* base = std::strrchr(name, '\\');
  base = base != nullptr ? base + 1 : name;
  return strcasecmp(base, "advapi32.dll") == 0 || strcasecmp(base, "advapi32") == 0;
}

bool IsLoadedAdvapi(HMODULE module) { return module == &advapiModule && advapiLoads.load() > 0; }

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsAdvapiName(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  advapiLoads.fetch_add(1);
  return &advapiModule;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || module == GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!IsLoadedAdvapi(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(name) >= 0x10000) {
    for (const Export& entry : kAdvapiExports) {
      if (std::strcmp(entry.name, name) == 0) return entry.function;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == &advapiModule) {
    uint32_t loads = advapiLoads.load();
    while (loads > 0 && !advapiLoads.compare_exchange_weak(loads, loads - 1)) {
    }
    if (loads > 0) return TRUE;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}
