// CryptImportKey and CryptDestroyKey: RSA public keys from PUBLICKEYBLOBs.
//
// Format notes. A PUBLICKEYBLOB is, all integers little-endian:
//    0  bType       PUBLICKEYBLOB (6)
//    1  bVersion    CUR_BLOB_VERSION (2)
//    2  reserved    0 (2 bytes)
//    4  aiKeyAlg    CALG_RSA_SIGN or CALG_RSA_KEYX
//    8  magic       "RSA1"
//   12  bitlen      bits of the modulus
//   16  pubexp      the public exponent
//   20  modulus     bitlen / 8 bytes, least significant first
// The blob must be exactly that long: a length that disagrees with the sizes
// it states is refused, so nothing is read beyond it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <new>

#include "crypto_internal.h"

namespace {

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kBlobPrefixBytes = 20;  // header and RSAPUBKEY
constexpr uint32_t kRsaMagic = 0x31415352;  // "RSA1"
constexpr uint32_t kMinBits = 384;
constexpr uint32_t kMaxSignBits = 16384;
constexpr uint32_t kMaxExchangeBits = 1024;

uint32_t Load32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

BOOL Fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return FALSE;
}

// The RSA public key of a big-endian modulus and an exponent, or null.
EVP_PKEY* MakeKey(const uint8_t* modulus, uint32_t bytes, uint32_t exponent) {
  EVP_PKEY* key = nullptr;
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(bytes), nullptr);
  BIGNUM* e = BN_new();
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (n != nullptr && e != nullptr && build != nullptr && context != nullptr &&
      BN_set_word(e, exponent) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(build)) != nullptr &&
      EVP_PKEY_fromdata_init(context) == 1) {
    if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(e);
  BN_free(n);
  return key;
}

void FreeKey(vposix::CryptKey* record) {
  EVP_PKEY_free(record->key);
  delete record;
}

}  // namespace

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length, HCRYPTKEY importKey,
                    DWORD flags, HCRYPTKEY* key) {
  (void)flags;  // none of them changes a public key
  if (vposix::LookUpCrypt(provider, vposix::kCryptProvider) == nullptr) return FALSE;
  if (importKey != 0 && vposix::LookUpCrypt(importKey, vposix::kCryptKey) == nullptr) return FALSE;
  if (data == nullptr || length == 0 || key == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (length < kHeaderBytes || data[1] != CUR_BLOB_VERSION || data[2] != 0 || data[3] != 0) {
    return Fail(NTE_BAD_DATA);
  }
  if (data[0] != PUBLICKEYBLOB) return Fail(NTE_BAD_TYPE);
  const uint32_t algorithm = Load32(data + 4);
  if (algorithm != CALG_RSA_SIGN && algorithm != CALG_RSA_KEYX) return Fail(NTE_BAD_ALGID);
  if (length < kBlobPrefixBytes || Load32(data + 8) != kRsaMagic) return Fail(NTE_BAD_DATA);
  const uint32_t bits = Load32(data + 12);
  const uint32_t exponent = Load32(data + 16);
  const uint32_t maxBits = algorithm == CALG_RSA_SIGN ? kMaxSignBits : kMaxExchangeBits;
  if (bits % 8 != 0 || bits < kMinBits || bits > maxBits ||
      length != kBlobPrefixBytes + bits / 8 || exponent < 3 || exponent % 2 == 0) {
    return Fail(NTE_BAD_DATA);
  }
  const uint32_t bytes = bits / 8;
  const BYTE* modulus = data + kBlobPrefixBytes;  // least significant byte first
  if ((modulus[0] & 1) == 0 || modulus[bytes - 1] == 0) return Fail(NTE_BAD_DATA);

  auto* record = new (std::nothrow) vposix::CryptKey();
  if (record == nullptr) return Fail(NTE_NO_MEMORY);
  record->object.kind = vposix::kCryptKey;
  record->modulusBytes = bytes;
  for (uint32_t i = 0; i < bytes; ++i) record->modulus[i] = modulus[bytes - 1 - i];
  record->key = MakeKey(record->modulus, bytes, exponent);
  if (record->key == nullptr) {
    FreeKey(record);
    return Fail(NTE_BAD_DATA);
  }
  return vposix::Publish(record, FreeKey, key);
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  auto* record = reinterpret_cast<vposix::CryptKey*>(vposix::UnregisterCrypt(key, vposix::kCryptKey));
  if (record == nullptr) return FALSE;
  FreeKey(record);
  return TRUE;
}
