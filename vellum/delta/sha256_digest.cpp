// The SHA-256 digest of the delta module: the system's cryptographic
// services, loaded from "advapi32.dll" for the digest's life as the
// signature check loads them (file/authenticate.cpp). SHA-256 is a hash of
// the PROV_RSA_AES provider type (CALG_SHA_256), taken with a verify-only
// context: no key container is made or read.
#include "delta/delta.h"

namespace {

const char kCryptoLibrary[] = "advapi32.dll";

struct Calls {
  decltype(&CryptAcquireContextA) acquireContext;
  decltype(&CryptCreateHash) createHash;
  decltype(&CryptHashData) hashData;
  decltype(&CryptGetHashParam) getHashParam;
  decltype(&CryptDestroyHash) destroyHash;
  decltype(&CryptReleaseContext) releaseContext;
};

template <typename Function>
bool Take(HMODULE library, const char* name, Function* function) {
  const FARPROC proc = GetProcAddress(library, name);
  if (proc == nullptr) return false;
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
  return true;
}

Calls* CallsOf(const Sha256* digest) { return static_cast<Calls*>(digest->calls); }

// Ends the digest with the last error of the step that failed.
bool Fail(Sha256* digest) {
  const DWORD code = GetLastError();
  EndSha256(digest);
  VErrSetLastError(code != NO_ERROR ? code : ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

bool BeginSha256(Sha256* digest) {
  *digest = Sha256{nullptr, 0, 0, nullptr};
  digest->library = LoadLibraryA(kCryptoLibrary);
  if (digest->library == nullptr) return Fail(digest);
  Calls* calls = static_cast<Calls*>(VMemAlloc(sizeof(Calls), kDeltaSource, __LINE__, VMEM_ZERO));
  digest->calls = calls;
  if (!Take(digest->library, "CryptAcquireContextA", &calls->acquireContext) ||
      !Take(digest->library, "CryptCreateHash", &calls->createHash) ||
      !Take(digest->library, "CryptHashData", &calls->hashData) ||
      !Take(digest->library, "CryptGetHashParam", &calls->getHashParam) ||
      !Take(digest->library, "CryptDestroyHash", &calls->destroyHash) ||
      !Take(digest->library, "CryptReleaseContext", &calls->releaseContext)) {
    return Fail(digest);
  }
  HCRYPTPROV provider = 0;
  if (!calls->acquireContext(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return Fail(digest);
  }
  digest->provider = provider;
  HCRYPTHASH hash = 0;
  if (!calls->createHash(provider, CALG_SHA_256, 0, 0, &hash)) return Fail(digest);
  digest->hash = hash;
  return true;
}

bool AddSha256(Sha256* digest, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return true;
  if (!CallsOf(digest)->hashData(digest->hash, bytes, count, 0)) return Fail(digest);
  return true;
}

bool FinishSha256(Sha256* digest, uint8_t out[vdelta::kDigestBytes]) {
  DWORD length = vdelta::kDigestBytes;
  if (!CallsOf(digest)->getHashParam(digest->hash, HP_HASHVAL, out, &length, 0)) {
    return Fail(digest);
  }
  if (length != vdelta::kDigestBytes) {
    SetLastError(ERROR_GEN_FAILURE);
    return Fail(digest);
  }
  return true;
}

void EndSha256(Sha256* digest) {
  Calls* calls = CallsOf(digest);
  if (calls != nullptr) {
    if (digest->hash != 0) calls->destroyHash(digest->hash);
    if (digest->provider != 0) calls->releaseContext(digest->provider, 0);
    VMemFree(calls, kDeltaSource, __LINE__, 0);
  }
  if (digest->library != nullptr) FreeLibrary(digest->library);
  *digest = Sha256{nullptr, 0, 0, nullptr};
}
