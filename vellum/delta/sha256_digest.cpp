// The SHA-256 digest of the delta module: the system's cryptographic
// services, loaded from "advapi32.dll" for the digest's life as the
// signature check loads them (file/authenticate.cpp). SHA-256 is a hash of
// the PROV_RSA_AES provider type (CALG_SHA_256), taken with a verify-only
// context: no key container is made or read.
#include "delta/delta.h"

namespace {

const char kCryptoLibrary[] = "advapi32.dll";

// The entry points, in the order of Sha256::calls.
enum Call { kAcquireContext, kCreateHash, kHashData, kGetHashParam, kDestroyHash, kReleaseContext };
const char* const kCallNames[] = {"CryptAcquireContextA", "CryptCreateHash",   "CryptHashData",
                                  "CryptGetHashParam",    "CryptDestroyHash",  "CryptReleaseContext"};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == sizeof(Sha256::calls) / sizeof(FARPROC),
              "one name per entry point");

// The entry point `call` as its own type.
template <typename Function>
Function As(const Sha256* digest, Call call) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(digest->calls[call]));
}

// Ends the digest with the last error of the step that failed.
bool Fail(Sha256* digest) {
  const DWORD code = GetLastError();
  EndSha256(digest);
  VErrSetLastError(code != NO_ERROR ? code : ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

bool BeginSha256(Sha256* digest) {
  *digest = Sha256{};
  digest->library = LoadLibraryA(kCryptoLibrary);
  if (digest->library == nullptr) return Fail(digest);
  for (uint32_t i = 0; i < sizeof kCallNames / sizeof kCallNames[0]; ++i) {
    digest->calls[i] = GetProcAddress(digest->library, kCallNames[i]);
    if (digest->calls[i] == nullptr) return Fail(digest);
  }
  HCRYPTPROV provider = 0;
  if (!As<decltype(&CryptAcquireContextA)>(digest, kAcquireContext)(
          &provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return Fail(digest);
  }
  digest->provider = provider;
  HCRYPTHASH hash = 0;
  if (!As<decltype(&CryptCreateHash)>(digest, kCreateHash)(provider, CALG_SHA_256, 0, 0, &hash)) {
    return Fail(digest);
  }
  digest->hash = hash;
  return true;
}

bool AddSha256(Sha256* digest, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return true;
  if (!As<decltype(&CryptHashData)>(digest, kHashData)(digest->hash, bytes, count, 0)) {
    return Fail(digest);
  }
  return true;
}

bool FinishSha256(Sha256* digest, uint8_t out[vdelta::kDigestBytes]) {
  DWORD length = vdelta::kDigestBytes;
  if (!As<decltype(&CryptGetHashParam)>(digest, kGetHashParam)(digest->hash, HP_HASHVAL, out,
                                                                &length, 0)) {
    return Fail(digest);
  }
  if (length != vdelta::kDigestBytes) {
    SetLastError(ERROR_GEN_FAILURE);
    return Fail(digest);
  }
  return true;
}

void EndSha256(Sha256* digest) {
  if (digest->hash != 0) As<decltype(&CryptDestroyHash)>(digest, kDestroyHash)(digest->hash);
  if (digest->provider != 0) {
    As<decltype(&CryptReleaseContext)>(digest, kReleaseContext)(digest->provider, 0);
  }
  if (digest->library != nullptr) FreeLibrary(digest->library);
  *digest = Sha256{};
}
