// CryptAcquireContextA and CryptReleaseContext, with the key containers kept
// as values in the settings database, and the register of CryptoAPI handles.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "crypto_internal.h"

namespace {

// Opens and ends CryptoAPI contexts, and keeps the register that tells live handles from dead
// ones. CryptAcquireContextA checks provider and flags, then looks up, creates or deletes a
// container in the settings database, and last publishes a new context. A container is just an
// empty value named after it under one key, so its presence is all that is stored. A handle is its
// object's address, valid while that address is in the mutex-guarded set; CryptReleaseContext
// takes it out before freeing the object.
const char kProviderName[] = "Microsoft Base Cryptographic Provider v1.0";
const char kContainersKey[] = "Software\\Vellum\\Key Containers";

// Guards the set returned by Live(); hold it for every access.
std::mutex registerLock;
std::unordered_set<const void*>& Live() {
  // Allocated once and never deleted, so the set outlives static destructors that may still
  // release handles.
  static auto* live = new std::unordered_set<const void*>();
  return *live;
}

// The container name a null or empty name stands for: the user's login name.
std::string ContainerName(LPCSTR container) {
  if (container != nullptr && container[0] != '\0') return container;
  // The account database comes before USER, so changing the variable does not switch containers
  // for a user who has an entry there.
  const struct passwd* user = getpwuid(getuid());
  if (user != nullptr && user->pw_name != nullptr) return user->pw_name;
  const char* name = std::getenv("USER");
  return name != nullptr && name[0] != '\0' ? name : "default";
}

void FreeContext(vposix::CryptProvider* context) { delete context; }

// Sets the code and returns FALSE.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Whether the container exists: ERROR_SUCCESS and *exists, or the registry's
// error.
LONG ContainerExists(HKEY hive, const std::string& name, bool* exists) {
  *exists = false;
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(hive, kContainersKey, 0, KEY_QUERY_VALUE, &key);
  // A missing key means that no container is stored in this hive, which is an answer and not an
  // error: success with *exists false.
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  // With null buffers the query tests only for the value's presence and reads no data.
  status = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  *exists = status == ERROR_SUCCESS;
  return status;
}

LONG CreateContainer(HKEY hive, const std::string& name) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(hive, kContainersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Setting a value replaces one of the same name without complaint, so NTE_EXISTS has to come
  // from the caller's check beforehand.
  status = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, nullptr, 0);
  RegCloseKey(key);
  return status;
}

// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is no such container, or
// the registry's error.
LONG DeleteContainer(HKEY hive, const std::string& name) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(hive, kContainersKey, 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  // A missing value gives the same ERROR_FILE_NOT_FOUND as a missing key above, so the caller
  // needs one test for both. The key itself stays, even when its last container goes.
  status = RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
  return status;
}

// The error of a provider name and type, or ERROR_SUCCESS for ours.
DWORD ProviderError(LPCSTR providerName, DWORD type) {
  // Only a null name selects by type alone. An empty string is a name like any other and fails
  // below with NTE_KEYSET_NOT_DEF.
  if (providerName == nullptr) {
    if (type == 0) return static_cast<DWORD>(NTE_BAD_PROV_TYPE);
    return type == PROV_RSA_FULL || type == PROV_RSA_AES
               ? ERROR_SUCCESS
               : static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
  }
  if (strcasecmp(providerName, kProviderName) != 0) return static_cast<DWORD>(NTE_KEYSET_NOT_DEF);
  // PROV_RSA_AES is thus reachable only with a null provider name.
  return type == PROV_RSA_FULL ? ERROR_SUCCESS : static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH);
}

}  // namespace

namespace vposix {

// Returns 0 with NTE_NO_MEMORY when the set cannot grow, instead of letting the exception out. The
// object is not freed in that case.
ULONG_PTR RegisterCrypt(CryptObject* object) {
  try {
    std::lock_guard<std::mutex> hold(registerLock);
    Live().insert(object);
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(NTE_NO_MEMORY));
    return 0;
  }
  return reinterpret_cast<ULONG_PTR>(object);
}

// The live object of the kind behind a handle, or null with 87; `take`
// also takes it out of the register.
CryptObject* FindCrypt(ULONG_PTR handle, CryptKind kind, bool take) {
  auto* object = reinterpret_cast<CryptObject*>(handle);
  std::lock_guard<std::mutex> hold(registerLock);
  // The set is searched by address first, so a stale or made-up handle is never dereferenced. The
  // kind test then keeps a handle of one kind from being used as another, which the callers' casts
  // rely on.
  if (Live().count(object) == 0 || object->kind != kind) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Erased under the same lock as the search, so when two threads release one handle, only one
  // gets the object and the other gets 87.
  if (take) Live().erase(object);
  return object;
}

CryptObject* LookUpCrypt(ULONG_PTR handle, CryptKind kind) { return FindCrypt(handle, kind, false); }

CryptObject* UnregisterCrypt(ULONG_PTR handle, CryptKind kind) {
  return FindCrypt(handle, kind, true);
}

}  // namespace vposix

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD type, DWORD flags) {
  if (provider == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD providerError = ProviderError(providerName, type);
  if (providerError != ERROR_SUCCESS) return Fail(providerError);
  const DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                       CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  // CRYPT_VERIFYCONTEXT is four bits, so the tests below compare for equality. 0x10000000 alone
  // passes kKnown but equals no action, and new with delete gives 0x18; both end in NTE_BAD_FLAGS.
  const DWORD action = flags & (CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET);
  if ((flags & ~kKnown) != 0 ||
      (action != 0 && action != CRYPT_VERIFYCONTEXT && action != CRYPT_NEWKEYSET &&
       action != CRYPT_DELETEKEYSET)) {
    return Fail(static_cast<DWORD>(NTE_BAD_FLAGS));
  }

  // A verify context skips the database entirely, so it works even when the settings cannot be
  // opened, and its container name is ignored.
  if (action != CRYPT_VERIFYCONTEXT) {
    const HKEY hive = (flags & CRYPT_MACHINE_KEYSET) != 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::string name = ContainerName(container);
    // Deletion returns before any context is made, leaving the caller no handle to release.
    if (action == CRYPT_DELETEKEYSET) {
      const LONG status = DeleteContainer(hive, name);
      if (status == ERROR_FILE_NOT_FOUND) return Fail(static_cast<DWORD>(NTE_BAD_KEYSET));
      if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
      *provider = 0;
      return TRUE;
    }
    bool exists = false;
    LONG status = ContainerExists(hive, name, &exists);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    if (action == CRYPT_NEWKEYSET) {
      if (exists) return Fail(static_cast<DWORD>(NTE_EXISTS));
      status = CreateContainer(hive, name);
      if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    } else if (!exists) {
      return Fail(static_cast<DWORD>(NTE_BAD_KEYSET));
    }
  }

  // The context records the provider type but not the container, so deleting the container later
  // does not affect it.
  auto* context = new (std::nothrow) vposix::CryptProvider{{vposix::kCryptProvider}, type};
  if (context == nullptr) return Fail(static_cast<DWORD>(NTE_NO_MEMORY));
  if (!vposix::Publish(context, FreeContext, provider)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  // Unregistering checks the handle and gives this call ownership of the context. On failure the
  // code 87 is already set.
  auto* context = reinterpret_cast<vposix::CryptProvider*>(
      vposix::UnregisterCrypt(provider, vposix::kCryptProvider));
  if (context == nullptr) return FALSE;
  FreeContext(context);
  // Tested only after the context is gone, so a retry with flags 0 finds no live handle and fails
  // with 87.
  if (flags != 0) return Fail(static_cast<DWORD>(NTE_BAD_FLAGS));
  return TRUE;
}
