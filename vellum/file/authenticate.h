// The signature check with its system calls and its key made explicit, for
// the tools that check against a key file and for the tests that stand
// between the check and the system. VFileAuthenticateArchive is
// AuthenticateArchive(archive, result, SystemLoader(), ResourceKey()).
#pragma once

#include <stdint.h>

#include "vapi.h"

// How the check reaches the cryptographic services' library: the system's
// loader calls, or stand-ins with the same types.
struct CryptoLoader {
  decltype(&LoadLibraryA) loadLibrary;
  decltype(&GetProcAddress) getProcAddress;
  decltype(&FreeLibrary) freeLibrary;
};

// The key to verify with: a PUBLICKEYBLOB of `size` bytes that the caller
// keeps alive during the call, or, with `blob` null, the program's key
// resource of the key table's row.
struct SignatureKey {
  const BYTE* blob;
  DWORD size;
};

// LoadLibraryA, GetProcAddress and FreeLibrary of the system.
const CryptoLoader& SystemLoader();
// The program's key resource.
inline SignatureKey ResourceKey() { return SignatureKey{nullptr, 0}; }

// VFileAuthenticateArchive (see vapi.h) with these calls and this key. With a
// given blob the key's row still decides the result code of a valid
// signature.
BOOL AuthenticateArchive(HANDLE archive, uint32_t* result, const CryptoLoader& loader,
                         const SignatureKey& key);
