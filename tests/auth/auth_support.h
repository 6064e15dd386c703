// What the signature check's tests and their child programs share.
#pragma once

#include <stdint.h>

#include "vapi.h"

namespace vauth {

constexpr const char* kContainer = "Orrery_Vellum";
constexpr const char* kProvider = "Microsoft Base Cryptographic Provider v1.0";

// Whether the check's key container exists (it must not after a check).
inline bool ContainerExists() {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, kContainer, kProvider, PROV_RSA_FULL, 0)) return false;
  CryptReleaseContext(provider, 0);
  return true;
}

}  // namespace vauth
