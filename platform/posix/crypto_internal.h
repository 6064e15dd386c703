// The objects behind the CryptoAPI handles, shared by the crypto_*.cpp files.
// A handle is the object's address; every live object is registered, so a
// foreign or stale handle is refused without being read.
#pragma once

#include <openssl/evp.h>

#include "vplatform.h"

namespace vposix {

enum CryptKind : uint32_t {
  kCryptProvider = 0x43505256,  // "VRPC"
  kCryptKey = 0x434B4556,       // "VEKC"
  kCryptHash = 0x43484856,      // "VHHC"
};

struct CryptObject {
  CryptKind kind;
};

struct CryptProvider {
  CryptObject object;  // first
  DWORD type;          // PROV_RSA_FULL or PROV_RSA_AES
};

struct CryptKey {
  CryptObject object;  // first
  EVP_PKEY* key;
  uint32_t modulusBytes;
  uint8_t modulus[2048];  // most significant byte first, modulusBytes of them
};

struct CryptHash {
  CryptObject object;  // first
  EVP_MD_CTX* context;
  ALG_ID algorithm;    // CALG_MD5 or CALG_SHA_256
  uint32_t size;       // the value's bytes: 16 or 32
  bool finished;       // the value has been taken; no more data
  uint8_t value[32];   // the digest once finished
};

// Registers a new object and returns its handle; 0 with NTE_NO_MEMORY when
// the register cannot grow (the object is then not registered).
ULONG_PTR RegisterCrypt(CryptObject* object);
// The live object of the kind behind a handle, or null with
// ERROR_INVALID_PARAMETER. The caller must not destroy it on another thread
// while using it.
CryptObject* LookUpCrypt(ULONG_PTR handle, CryptKind kind);
// Takes a live object of the kind out of the register and returns it, or null
// with ERROR_INVALID_PARAMETER.
CryptObject* UnregisterCrypt(ULONG_PTR handle, CryptKind kind);

template <typename Object>
Object* LookUp(ULONG_PTR handle, CryptKind kind) {
  return reinterpret_cast<Object*>(LookUpCrypt(handle, kind));
}

// Registers a new object and hands out its handle; when the register cannot
// take it, frees it with `destroy` and returns FALSE (NTE_NO_MEMORY).
template <typename Object>
BOOL Publish(Object* object, void (*destroy)(Object*), ULONG_PTR* handle) {
  const ULONG_PTR registered = RegisterCrypt(&object->object);
  if (registered == 0) {
    destroy(object);
    return FALSE;
  }
  *handle = registered;
  return TRUE;
}

}  // namespace vposix
