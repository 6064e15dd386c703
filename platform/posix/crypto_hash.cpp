// CryptCreateHash, CryptHashData, CryptGetHashParam, CryptDestroyHash and
// CryptVerifySignatureA: MD5 and SHA-256 through EVP, and PKCS #1 v1.5
// verification of an MD5 signature stored least significant byte first.
#include <openssl/rsa.h>

#include <cstring>
#include <new>

#include "crypto_internal.h"

namespace {

// The length of an MD5 digest, used for an MD5 hash's size and for the digest length in
// VerifyDigest.
constexpr uint32_t kDigestBytes = 16;

BOOL Fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return FALSE;
}

// Takes the hash's value once; later calls keep it.
bool Finish(vposix::CryptHash* hash) {
  if (hash->finished) return true;
  unsigned int length = 0;
  // EVP_DigestFinal_ex may run only once for each initialisation, so the result is kept in the
  // record. On failure finished stays false and the value must not be used.
  if (EVP_DigestFinal_ex(hash->context, hash->value, &length) != 1 || length != hash->size) {
    return false;
  }
  hash->finished = true;
  return true;
}

// Whether a big-endian number is below the key's modulus (both the same length).
bool BelowModulus(const uint8_t* number, const vposix::CryptKey& key) {
  // memcmp compares unsigned bytes from the most significant down, so for equal lengths byte order
  // is numeric order: 01 FF is below 02 00.
  return std::memcmp(number, key.modulus, key.modulusBytes) < 0;
}

// Expects the signature most significant byte first, modulusBytes long, and a 16-byte digest. With
// withAlgorithm the padded block must also name MD5 as the digest's algorithm; without it the
// block holds the bare digest.
bool VerifyDigest(const vposix::CryptKey& key, const uint8_t* signature, const uint8_t* digest,
                  bool withAlgorithm) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key.key, nullptr);
  // The chain stops at the first failing step, so a null context reaches only EVP_PKEY_CTX_free,
  // which accepts null.
  bool valid = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
               (!withAlgorithm || EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1) &&
               EVP_PKEY_verify(context, signature, key.modulusBytes, digest, kDigestBytes) == 1;
  EVP_PKEY_CTX_free(context);
  return valid;
}

// Also takes a half-built record, since EVP_MD_CTX_free accepts a null context.
void FreeHash(vposix::CryptHash* hash) {
  EVP_MD_CTX_free(hash->context);
  delete hash;
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (vposix::LookUpCrypt(provider, vposix::kCryptProvider) == nullptr) return FALSE;
  // The key is only checked for being live; neither hash algorithm uses it.
  if (key != 0 && vposix::LookUpCrypt(key, vposix::kCryptKey) == nullptr) return FALSE;
  if (hash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const auto* context = vposix::LookUp<vposix::CryptProvider>(provider, vposix::kCryptProvider);
  // SHA-256 needs a PROV_RSA_AES provider; with any other type it ends in NTE_BAD_ALGID.
  const bool sha256 = algorithm == CALG_SHA_256 && context->type == PROV_RSA_AES;
  if (algorithm != CALG_MD5 && !sha256) return Fail(NTE_BAD_ALGID);
  // The parentheses zero the record, so finished starts false and context is null until it is set.
  auto* record = new (std::nothrow) vposix::CryptHash();
  if (record == nullptr) return Fail(NTE_NO_MEMORY);
  record->object.kind = vposix::kCryptHash;
  record->algorithm = algorithm;
  record->size = sha256 ? 32 : kDigestBytes;
  record->context = EVP_MD_CTX_new();
  if (record->context == nullptr ||
      EVP_DigestInit_ex(record->context, sha256 ? EVP_sha256() : EVP_md5(), nullptr) != 1) {
    FreeHash(record);
    return Fail(NTE_NO_MEMORY);
  }
  // Publish frees the record itself when registration fails, so it must not be touched after this
  // call.
  return vposix::Publish(record, FreeHash, hash);
}

BOOL CryptHashData(HCRYPTHASH handle, const BYTE* data, DWORD length, DWORD flags) {
  auto* hash = vposix::LookUp<vposix::CryptHash>(handle, vposix::kCryptHash);
  if (hash == nullptr) return FALSE;
  if ((flags & ~static_cast<DWORD>(CRYPT_USERDATA)) != 0) return Fail(NTE_BAD_FLAGS);
  if (data == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  // This comes before the length test, so even an empty update fails once the value has been
  // taken.
  if (hash->finished) return Fail(NTE_BAD_HASH_STATE);
  if (length != 0 && EVP_DigestUpdate(hash->context, data, length) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH handle, DWORD parameter, BYTE* data, DWORD* length,
                       DWORD flags) {
  auto* hash = vposix::LookUp<vposix::CryptHash>(handle, vposix::kCryptHash);
  if (hash == nullptr) return FALSE;
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  uint8_t word[4];
  const uint8_t* value = nullptr;
  DWORD size = 4;
  switch (parameter) {
    case HP_ALGID:
    case HP_HASHSIZE: {
      const uint32_t number = parameter == HP_ALGID ? hash->algorithm : hash->size;
      std::memcpy(word, &number, sizeof word);  // little-endian, as the system's
      value = word;
      break;
    }
    case HP_HASHVAL:
      size = hash->size;
      // A size query or a short buffer leaves before Finish, so the hash still accepts data
      // afterwards. The value is then still null, but the checks below return before the copy.
      if (data == nullptr) break;
      if (*length < size) break;
      if (!Finish(hash)) return Fail(NTE_FAIL);
      value = hash->value;
      break;
    default: return Fail(NTE_BAD_TYPE);
  }
  if (data == nullptr) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, value, size);
  *length = size;
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH handle) {
  // The handle leaves the register before the memory is freed, so a later lookup refuses it. The
  // cast works because object is the record's first member.
  auto* hash =
      reinterpret_cast<vposix::CryptHash*>(vposix::UnregisterCrypt(handle, vposix::kCryptHash));
  if (hash == nullptr) return FALSE;
  FreeHash(hash);
  return TRUE;
}

BOOL CryptVerifySignatureA(HCRYPTHASH handle, const BYTE* signature, DWORD length,
                           HCRYPTKEY keyHandle, LPCSTR description, DWORD flags) {
  auto* hash = vposix::LookUp<vposix::CryptHash>(handle, vposix::kCryptHash);
  if (hash == nullptr) return FALSE;
  const auto* key = vposix::LookUp<vposix::CryptKey>(keyHandle, vposix::kCryptKey);
  if (key == nullptr) return FALSE;
  if (signature == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~static_cast<DWORD>(CRYPT_NOHASHOID)) != 0) return Fail(NTE_BAD_FLAGS);
  // Signatures are checked over MD5 digests only.
  if (hash->algorithm != CALG_MD5) return Fail(NTE_BAD_ALGID);
  // Besides refusing a wrong size, this keeps the reversal below within bigEndian, which is as
  // large as the key's modulus array.
  if (length != key->modulusBytes) return Fail(NTE_BAD_SIGNATURE);
  // The description is hashed without its terminating null and becomes part of the digest. Once
  // the hash is finished, a call with a description fails, even an empty one, while a call without
  // one can be repeated.
  if (description != nullptr &&
      !CryptHashData(handle, reinterpret_cast<const BYTE*>(description),
                     static_cast<DWORD>(std::strlen(description)), 0)) {
    return FALSE;
  }
  if (!Finish(hash)) return Fail(NTE_FAIL);
  uint8_t bigEndian[sizeof key->modulus];
  // With length 3, signature bytes 0, 1, 2 go to positions 2, 1, 0.
  for (DWORD i = 0; i < length; ++i) bigEndian[i] = signature[length - 1 - i];
  if (!BelowModulus(bigEndian, *key)) return Fail(NTE_FAIL);
  if (!VerifyDigest(*key, bigEndian, hash->value, (flags & CRYPT_NOHASHOID) == 0)) {
    return Fail(NTE_BAD_SIGNATURE);
  }
  return TRUE;
}
