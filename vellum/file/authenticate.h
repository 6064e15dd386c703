// The signature check with its system calls and its key made explicit, for
// the tools that check against a key file and for the tests that stand
// between the check and the system. VFileAuthenticateArchive is
// AuthenticateArchive(archive, result, SystemLoader(), ResourceKey(),
// SystemViews()).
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

// How the check reads the host file: views of its one read-only mapping of
// the whole file, each at most kAuthViewBytes plus the allocation
// granularity long and unmapped before the next is made. The system's calls,
// or stand-ins with the same types (tests count and fail them).
struct FileViewCalls {
  decltype(&MapViewOfFile) mapView;
  decltype(&UnmapViewOfFile) unmapView;
};

// The most bytes hashed from one view: the archive is hashed in pieces of
// this size (the last one shorter), each from a view of its own.
constexpr uint32_t kAuthViewBytes = 1u << 20;

// LoadLibraryA, GetProcAddress and FreeLibrary of the system.
const CryptoLoader& SystemLoader();
// MapViewOfFile and UnmapViewOfFile of the system.
const FileViewCalls& SystemViews();
// The program's key resource.
inline SignatureKey ResourceKey() { return SignatureKey{nullptr, 0}; }

// VFileAuthenticateArchive (see vapi.h) with these calls and this key. With a
// given blob the key's row still decides the result code of a valid
// signature. A view that cannot be made gives no verdict (code 0).
BOOL AuthenticateArchive(HANDLE archive, uint32_t* result, const CryptoLoader& loader,
                         const SignatureKey& key, const FileViewCalls& views = SystemViews());
