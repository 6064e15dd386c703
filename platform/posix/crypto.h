// ---- Cryptographic services (crypto_context.cpp, crypto_key.cpp, crypto_hash.cpp)
// The CryptoAPI calls that an archive's signature check makes, on OpenSSL's
// libcrypto: one provider, "Microsoft Base Cryptographic Provider v1.0" of
// type PROV_RSA_FULL (also the default of that type), MD5 hashes, RSA public
// keys imported from PUBLICKEYBLOBs, and PKCS #1 v1.5 signatures stored least
// significant byte first, as the system's provider takes them.
//
// Key containers are names kept in the settings database (registry.h): per
// user under HKEY_CURRENT_USER, or with CRYPT_MACHINE_KEYSET per machine,
// as values of the key "Software\Vellum\Key Containers". Names compare
// without regard to ASCII case; a null or empty name is the user's login
// name. A container holds no keys of its own here (keys come only from
// CryptImportKey and live in memory).
//
// Handles of contexts, keys and hashes are checked: one that is not live
// fails with ERROR_INVALID_PARAMETER, as the system's layer does. The other
// errors are the system's NTE_ codes, listed with each call. Every call may
// be made from any thread; one hash or key is used by one thread at a time.
#pragma once

typedef LONG HRESULT;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
// The provider type that adds the SHA-2 hashes (and AES) to PROV_RSA_FULL's.
#define PROV_RSA_AES 24

// CryptAcquireContextA flags.
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_MD5 0x00008003u
#define CALG_SHA_256 0x0000800Cu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u

// Key blobs: a BLOBHEADER, then for a PUBLICKEYBLOB an RSAPUBKEY ("RSA1",
// bit length, public exponent) and the modulus, least significant byte first.
#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2

typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

typedef struct _RSAPUBKEY {
  DWORD magic;  // 0x31415352, "RSA1"
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;

// CryptHashData: the data is the user's (accepted and ignored).
#define CRYPT_USERDATA 1
// CryptVerifySignatureA: the signature holds the bare digest, without the
// identifier of the hash algorithm.
#define CRYPT_NOHASHOID 0x00000001

#define NTE_BAD_HASH (static_cast<HRESULT>(0x80090002u))
#define NTE_BAD_KEY (static_cast<HRESULT>(0x80090003u))
#define NTE_BAD_DATA (static_cast<HRESULT>(0x80090005u))
#define NTE_BAD_SIGNATURE (static_cast<HRESULT>(0x80090006u))
#define NTE_BAD_ALGID (static_cast<HRESULT>(0x80090008u))
#define NTE_BAD_FLAGS (static_cast<HRESULT>(0x80090009u))
#define NTE_BAD_TYPE (static_cast<HRESULT>(0x8009000Au))
#define NTE_BAD_HASH_STATE (static_cast<HRESULT>(0x8009000Cu))
#define NTE_NO_MEMORY (static_cast<HRESULT>(0x8009000Eu))
#define NTE_EXISTS (static_cast<HRESULT>(0x8009000Fu))
#define NTE_BAD_PROV_TYPE (static_cast<HRESULT>(0x80090014u))
#define NTE_BAD_KEYSET (static_cast<HRESULT>(0x80090016u))
#define NTE_PROV_TYPE_NOT_DEF (static_cast<HRESULT>(0x80090017u))
#define NTE_KEYSET_NOT_DEF (static_cast<HRESULT>(0x80090019u))
#define NTE_PROV_TYPE_NO_MATCH (static_cast<HRESULT>(0x8009001Bu))
#define NTE_FAIL (static_cast<HRESULT>(0x80090020u))

// A context on `container` of the provider (null: the default of `type`).
// Flags: 0 opens an existing container (NTE_BAD_KEYSET when missing);
// CRYPT_NEWKEYSET creates it (NTE_EXISTS when there); CRYPT_DELETEKEYSET
// deletes it (NTE_BAD_KEYSET when missing), sets *provider to 0 and returns
// TRUE; CRYPT_VERIFYCONTEXT gives a context without a container. Other
// flags, or more than one of those, fail with NTE_BAD_FLAGS. A provider of
// another name fails with NTE_KEYSET_NOT_DEF, a type that does not match it
// with NTE_PROV_TYPE_NO_MATCH; with no name, type 0 fails with
// NTE_BAD_PROV_TYPE, PROV_RSA_FULL gives the base provider, PROV_RSA_AES
// the default provider of that type (the one that hashes SHA-256), and any
// other type fails with NTE_PROV_TYPE_NOT_DEF. A settings database that cannot be used gives the
// registry's error. 87 for a null `provider` pointer.
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD type, DWORD flags);
// Ends the context (its keys and hashes stay usable). Flags other than 0
// still end it and fail with NTE_BAD_FLAGS.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// Imports a PUBLICKEYBLOB of an RSA key: aiKeyAlg CALG_RSA_SIGN (384 to
// 16384 bits) or CALG_RSA_KEYX (384 to 1024 bits), a bit length that is a
// multiple of 8 and that the modulus fills (its top byte not 0), an odd
// modulus, an odd exponent of 3 or more, and exactly as many bytes as those
// sizes state. NTE_BAD_DATA for a blob that breaks any of these or has a
// version other than CUR_BLOB_VERSION or a reserved field not 0;
// NTE_BAD_TYPE for any other kind of blob; NTE_BAD_ALGID for another
// algorithm. 87 for null data, a length of 0 or a null `key`. `importKey`
// and `flags` do not matter for a public key (a non-zero import key must be
// live).
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length, HCRYPTKEY importKey,
                    DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// A hash object of `algorithm`: CALG_MD5, or CALG_SHA_256 on a context of
// type PROV_RSA_AES (NTE_BAD_ALGID otherwise, as the system's RSA_FULL
// providers have no SHA-2); NTE_BAD_FLAGS for flags other than 0. `key` is
// not used by either.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
// Adds bytes; NTE_BAD_HASH_STATE once the hash value has been taken (by a
// verification), NTE_BAD_FLAGS for flags other than 0 and CRYPT_USERDATA.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// CryptGetHashParam's parameters.
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004
// One parameter of a hash: HP_ALGID (the ALG_ID, 4 bytes), HP_HASHSIZE (the
// value's length in bytes, 4 bytes) or HP_HASHVAL (the value: 16 bytes for
// MD5, 32 for SHA-256; taking it ends the hash, which accepts no more
// data). A null `data` asks only for the length, set in *length; a buffer
// shorter than the parameter fails with ERROR_MORE_DATA (234) and the
// length needed in *length. NTE_BAD_TYPE for another parameter,
// NTE_BAD_FLAGS for flags other than 0, 87 for a null `length`.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags);

// Verifies a signature (least significant byte first, exactly the key's
// modulus length, else NTE_BAD_SIGNATURE with the hash still open) over the
// hash's value, which this takes: the hash accepts no more data afterwards. A
// `description` is hashed in first, as the system does. TRUE for a PKCS #1
// v1.5 signature of the digest (with the digest's algorithm identifier
// unless CRYPT_NOHASHOID); NTE_BAD_SIGNATURE when it does not match; NTE_FAIL
// for a signature not below the modulus; NTE_BAD_FLAGS for other flags; 87
// for a null signature; NTE_BAD_ALGID for a hash other than MD5.
BOOL CryptVerifySignatureA(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY key,
                           LPCSTR description, DWORD flags);
