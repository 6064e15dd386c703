// Our CryptoAPI layer against its own table: key containers in the settings
// database, PUBLICKEYBLOB import, MD5 hashes and the verification of
// signatures stored least significant byte first. The codes are those the
// system gives; keys and signatures are made with libcrypto by the signer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_signer.h"
#include "file/format.h"
#include "signing_key.h"

namespace {

// Tests make CryptoAPI calls and compare the outcome with an expected code, where 0 stands for
// success and a failure is read from GetLastError. The fixture opens one verify-only context per
// test and closes it afterwards; key and hash handles belong to the test or helper that obtained
// them. KeyOf keeps one key pair per size, so a blob imported as the public key and a signature
// made by the signer in the same test belong together. Many checks run from tables, and in the
// container test each row depends on the state that the rows before it left.
const char kProvider[] = "Microsoft Base Cryptographic Provider v1.0";

// The NTE_ constants are signed HRESULT values while GetLastError returns an unsigned DWORD; the
// cast keeps the bits and lets the two be compared without mixing signs.
DWORD Code(HRESULT code) { return static_cast<DWORD>(code); }

// A container name of this process, so that test programs running side by
// side do not meet.
std::string Container(const char* name) {
  // The prefix up to the second hyphen is 11 characters long, and the test of containers in other
  // case cuts the name at that point, so the two must change together.
  return std::string("crypto-test-") + name + "-" + std::to_string(GetCurrentProcessId());
}

// Returns the key pair of this size, generated on first use and then kept until the process ends,
// since generating large keys is slow. The reference stays valid when other sizes are added,
// because a std::map does not move its elements.
const vsign::Key& KeyOf(uint32_t bits) {
  static std::map<uint32_t, vsign::Key> keys;
  vsign::Key& key = keys[bits];
  if (key == nullptr) {
    std::string error;
    key = vsign::GenerateKey(bits, error);
  }
  return key;
}

class Crypto : public ::testing::Test {
 protected:
  // CRYPT_VERIFYCONTEXT with no container name gives a context without a stored key set, which is
  // enough to import public keys, hash and verify, and leaves nothing to delete afterwards.
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextA(&provider_, nullptr, kProvider, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
  }
  void TearDown() override { CryptReleaseContext(provider_, 0); }

  // Imports a blob: the key, or 0 with the error in `code`.
  HCRYPTKEY Import(const std::vector<uint8_t>& blob, DWORD* code = nullptr) {
    HCRYPTKEY key = 0;
    // Cleared first so that a failure which sets no error shows as 0 and not as the code of some
    // earlier call.
    SetLastError(0);
    const BOOL imported = CryptImportKey(provider_, blob.data(), static_cast<DWORD>(blob.size()),
                                         0, 0, &key);
    if (code != nullptr) *code = imported ? 0 : GetLastError();
    return imported ? key : 0;
  }

  // An MD5 hash of `text`.
  HCRYPTHASH Hash(const std::string& text) {
    // The caller owns the handle and must destroy it. The checks do not stop the test, so after a
    // failure the handle is returned all the same.
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>(text.size()), 0));
    return hash;
  }

  // The signer's signature of `text` (least significant byte first).
  static std::vector<uint8_t> Signature(uint32_t bits, const std::string& text) {
    // The digest comes from the signer's library and not from CryptHashData, so a signature that
    // verifies also shows that both sides compute the same digest for the text.
    uint8_t digest[vsign::kDigestBytes];
    vsign::ArchiveDigest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, 0, digest);
    std::vector<uint8_t> signature;
    std::string error;
    EXPECT_TRUE(vsign::SignDigest(KeyOf(bits).get(), digest, signature, error)) << error;
    return signature;
  }

  // Verifies and reports the error (0 for a valid signature).
  DWORD Verify(const std::string& text, const std::vector<uint8_t>& signature, HCRYPTKEY key,
               DWORD flags = 0) {
    // A fresh hash for each call, because a verification can close a hash to further data and one
    // row of a table must not affect the next.
    HCRYPTHASH hash = Hash(text);
    SetLastError(0);
    const BOOL valid = CryptVerifySignatureA(hash, signature.data(),
                                             static_cast<DWORD>(signature.size()), key, nullptr,
                                             flags);
    // Read before CryptDestroyHash, which could replace the last error.
    const DWORD code = valid ? 0 : GetLastError();
    CryptDestroyHash(hash);
    return code;
  }

  HCRYPTPROV provider_ = 0;
};

// Walks one container through its whole life. The rows must stay in this order: opening succeeds
// only between creation and deletion, and the last row needs the deletion before it.
TEST_F(Crypto, ContainersAreCreatedOpenedAndDeletedAsOnTheSystem) {
  const std::string name = Container("life");
  HCRYPTPROV context = 0;
  const struct {
    const char* label;
    std::string container;
    DWORD flags;
    DWORD code;  // 0: success
  } steps[] = {
      {"open a missing one", name, 0, Code(NTE_BAD_KEYSET)},
      {"delete a missing one", name, CRYPT_DELETEKEYSET, Code(NTE_BAD_KEYSET)},
      {"create it", name, CRYPT_NEWKEYSET, 0},
      {"create it again", name, CRYPT_NEWKEYSET, Code(NTE_EXISTS)},
      {"open it", name, 0, 0},
      {"open it in other case", "CRYPTO-TEST" + name.substr(11), 0, 0},
      {"not per machine", name, CRYPT_MACHINE_KEYSET, Code(NTE_BAD_KEYSET)},
      {"delete it", name, CRYPT_DELETEKEYSET, 0},
      {"open it once deleted", name, 0, Code(NTE_BAD_KEYSET)},
  };
  for (const auto& step : steps) {
    SetLastError(0);
    const BOOL done =
        CryptAcquireContextA(&context, step.container.c_str(), kProvider, PROV_RSA_FULL, step.flags);
    EXPECT_EQ(done ? 0 : GetLastError(), step.code) << step.label;
    // A step that failed opened no context, so there is nothing to release.
    if (!done) continue;
    // A successful deletion hands back 0 in place of a context, so only the other steps have one
    // to release.
    if ((step.flags & CRYPT_DELETEKEYSET) != 0) {
      EXPECT_EQ(context, 0u) << step.label;
    } else {
      EXPECT_TRUE(CryptReleaseContext(context, 0)) << step.label;
    }
  }
}

// Looks at the same container from two sides: created and deleted through CryptoAPI, and observed
// as a registry value that bears its name.
TEST_F(Crypto, ContainersLiveInTheSettingsDatabase) {
  const std::string name = Container("stored");
  HCRYPTPROV context = 0;
  ASSERT_TRUE(CryptAcquireContextA(&context, name.c_str(), kProvider, PROV_RSA_FULL,
                                   CRYPT_NEWKEYSET));
  EXPECT_TRUE(CryptReleaseContext(context, 0));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vellum\\Key Containers", 0, KEY_QUERY_VALUE,
                          &key),
            ERROR_SUCCESS);
  // With no buffers the query asks only whether the value exists; its type and content are left
  // open.
  EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(CryptAcquireContextA(&context, name.c_str(), kProvider, PROV_RSA_FULL,
                                   CRYPT_DELETEKEYSET));
  // The registry key opened before the deletion is used again, so the change has to be visible
  // through a handle that is already open.
  EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// The container is never created here. A row with flags 0 that got past the provider and type
// checks would therefore end in NTE_BAD_KEYSET, which none of the rows expects.
TEST_F(Crypto, ProvidersTypesAndFlags) {
  const std::string name = Container("providers");
  const struct {
    const char* label;
    const char* provider;
    DWORD type;
    DWORD flags;
    DWORD code;
  } cases[] = {
      {"another provider", "No Such Provider", PROV_RSA_FULL, 0, Code(NTE_KEYSET_NOT_DEF)},
      {"a type the provider is not", kProvider, 2, 0, Code(NTE_PROV_TYPE_NO_MATCH)},
      {"no provider and type 0", nullptr, 0, 0, Code(NTE_BAD_PROV_TYPE)},
      {"no provider and an unknown type", nullptr, 99, 0, Code(NTE_PROV_TYPE_NOT_DEF)},
      {"an unknown flag", kProvider, PROV_RSA_FULL, 0x1, Code(NTE_BAD_FLAGS)},
      {"create and delete at once", kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET,
       Code(NTE_BAD_FLAGS)},
      {"the default provider, no container", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, 0},
  };
  for (const auto& each : cases) {
    HCRYPTPROV context = 0;
    SetLastError(0);
    const BOOL done =
        CryptAcquireContextA(&context, name.c_str(), each.provider, each.type, each.flags);
    EXPECT_EQ(done ? 0 : GetLastError(), each.code) << each.label;
    if (done) CryptReleaseContext(context, 0);
  }
  EXPECT_FALSE(CryptAcquireContextA(nullptr, name.c_str(), kProvider, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A release with flags still ends the context.
  HCRYPTPROV context = 0;
  ASSERT_TRUE(CryptAcquireContextA(&context, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptReleaseContext(context, 1));
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));
  EXPECT_FALSE(CryptReleaseContext(context, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A blob of the 512-bit key with one field changed.
std::vector<uint8_t> Blob(void (*change)(std::vector<uint8_t>&)) {
  // The offsets used by the changes follow the blob's layout: type at 0, version at 1, reserved
  // from 2, algorithm at 4, the RSA1 mark at 8 to 11, bit count at 12, exponent at 16, and from 20
  // the modulus, lowest byte first. With 512 bits the modulus takes 64 bytes and the blob 84. Each
  // call starts from a new copy, and a null `change` leaves it as the signer made it.
  std::vector<uint8_t> blob = vsign::PublicKeyBlob(KeyOf(512).get());
  if (change != nullptr) change(blob);
  return blob;
}

TEST_F(Crypto, BlobImportChecksEverySize) {
  // The length must be exactly 20 plus the bit count divided by 8. The 64 modulus bytes present
  // fit neither 1024 bits, which need 128, nor 504 bits, which need 63. As the modulus is stored
  // lowest byte first, clearing the low bit of byte 20 makes it even, and zeroing the last byte
  // removes its highest bits.
  const struct {
    const char* label;
    std::vector<uint8_t> blob;
    DWORD code;
  } cases[] = {
      {"the signer's blob", Blob(nullptr), 0},
      {"an exchange key", Blob([](auto& b) { vformat::Store32(&b[4], CALG_RSA_KEYX); }), 0},
      {"7 bytes", Blob([](auto& b) { b.resize(7); }), Code(NTE_BAD_DATA)},
      {"the headers only", Blob([](auto& b) { b.resize(20); }), Code(NTE_BAD_DATA)},
      {"a byte short", Blob([](auto& b) { b.pop_back(); }), Code(NTE_BAD_DATA)},
      {"a byte over", Blob([](auto& b) { b.push_back(0); }), Code(NTE_BAD_DATA)},
      {"a private key blob", Blob([](auto& b) { b[0] = PRIVATEKEYBLOB; }), Code(NTE_BAD_TYPE)},
      {"an unknown blob", Blob([](auto& b) { b[0] = 99; }), Code(NTE_BAD_TYPE)},
      {"version 1", Blob([](auto& b) { b[1] = 1; }), Code(NTE_BAD_DATA)},
      {"a reserved byte set", Blob([](auto& b) { b[2] = 1; }), Code(NTE_BAD_DATA)},
      {"a cipher's algorithm", Blob([](auto& b) { vformat::Store32(&b[4], 0x6603); }),
       Code(NTE_BAD_ALGID)},
      {"not RSA1", Blob([](auto& b) { b[11] = '2'; }), Code(NTE_BAD_DATA)},
      {"twice the bits", Blob([](auto& b) { vformat::Store32(&b[12], 1024); }), Code(NTE_BAD_DATA)},
      {"bits not a multiple of 8", Blob([](auto& b) { vformat::Store32(&b[12], 511); }),
       Code(NTE_BAD_DATA)},
      {"bits that disagree with the length",
       Blob([](auto& b) { vformat::Store32(&b[12], 504); }), Code(NTE_BAD_DATA)},
      {"fewer than 384 bits",
       Blob([](auto& b) {
         // 376 bits are 47 bytes, so the blob is cut to match and its length agrees with the bit
         // count; what is wrong is the size itself.
         vformat::Store32(&b[12], 376);
         b.resize(20 + 47);
       }),
       Code(NTE_BAD_DATA)},
      {"no bits", Blob([](auto& b) { vformat::Store32(&b[12], 0); b.resize(20); }),
       Code(NTE_BAD_DATA)},
      {"more bits than the provider takes",
       Blob([](auto& b) {
         vformat::Store32(&b[12], 16392);
         b.assign(20 + 16392 / 8, 0xFF);
       }),
       Code(NTE_BAD_DATA)},
      {"an exchange key of 2048 bits",
       Blob([](auto& b) {
         // A complete 2048-bit blob in which only the algorithm differs. The 512-bit exchange key
         // above is accepted, and signature keys of 4096 bits are imported in a later test, so the
         // limit depends on the algorithm as well as the size.
         b = vsign::PublicKeyBlob(KeyOf(2048).get());
         vformat::Store32(&b[4], CALG_RSA_KEYX);
       }),
       Code(NTE_BAD_DATA)},
      {"exponent 0", Blob([](auto& b) { vformat::Store32(&b[16], 0); }), Code(NTE_BAD_DATA)},
      {"an even exponent", Blob([](auto& b) { vformat::Store32(&b[16], 65536); }),
       Code(NTE_BAD_DATA)},
      {"an even modulus", Blob([](auto& b) { b[20] &= 0xFE; }), Code(NTE_BAD_DATA)},
      {"a modulus shorter than its bits", Blob([](auto& b) { b.back() = 0; }), Code(NTE_BAD_DATA)},
  };
  for (const auto& each : cases) {
    // A start value that no row expects, so a code that was never written cannot pass for a
    // result.
    DWORD code = 99;
    HCRYPTKEY key = Import(each.blob, &code);
    EXPECT_EQ(code, each.code) << each.label;
    if (key != 0) {
      EXPECT_TRUE(CryptDestroyKey(key)) << each.label;
    }
  }
  HCRYPTKEY key = 0;
  const std::vector<uint8_t> blob = Blob(nullptr);
  // A null blob, a length of 0 and an unknown provider handle are bad arguments, not bad data:
  // they give ERROR_INVALID_PARAMETER, while the 7-byte blob above gives NTE_BAD_DATA. 84 is the
  // full length of the 512-bit blob.
  EXPECT_FALSE(CryptImportKey(provider_, nullptr, 84, 0, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CryptImportKey(provider_, blob.data(), 0, 0, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CryptImportKey(provider_ + 1, blob.data(), 84, 0, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Crypto, HashesTakeMd5Only) {
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider_, 0x8004, 0, 0, &hash));  // another digest
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_ALGID));
  EXPECT_FALSE(CryptCreateHash(provider_, CALG_MD5, 0, 1, &hash));
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));
  EXPECT_FALSE(CryptCreateHash(provider_, CALG_MD5, 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  hash = Hash("abc");
  // No data at all is accepted even with a null pointer, as long as the length is 0.
  EXPECT_TRUE(CryptHashData(hash, nullptr, 0, 0));
  // CRYPT_USERDATA is the one flag accepted here; the next call shows another value being refused.
  EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, CRYPT_USERDATA));
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 2));
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));
  EXPECT_TRUE(CryptDestroyHash(hash));
  // A destroyed handle must be recognised as such and refused, both for more data and for a second
  // destruction.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CryptDestroyHash(hash));
}

TEST_F(Crypto, VerificationOfSignaturesOfEachSize) {
  const std::string text = "the bytes that were signed";
  // Signatures are as long as the modulus: 64, 128 and 512 bytes for these sizes.
  for (uint32_t bits : {512u, 1024u, 4096u}) {
    HCRYPTKEY key = Import(vsign::PublicKeyBlob(KeyOf(bits).get()));
    ASSERT_NE(key, 0u) << bits;
    const std::vector<uint8_t> good = Signature(bits, text);
    std::vector<uint8_t> lowChanged = good, highChanged = good, shorter = good, longer = good;
    lowChanged[0] ^= 1;
    // Lowered, never raised: a raised highest byte may pass the modulus,
    // which is another failure ("not below the modulus").
    highChanged.back() = highChanged.back() != 0 ? highChanged.back() - 1 : 1;
    shorter.pop_back();
    longer.push_back(0);
    // All bits set is a number above the modulus, so the RSA step itself cannot take it and the
    // code is NTE_FAIL. Zero is in range but yields no padded digest, so it is merely a bad
    // signature.
    const std::vector<uint8_t> ones(good.size(), 0xFF), zeros(good.size(), 0);
    const struct {
      const char* label;
      std::string data;
      const std::vector<uint8_t>& signature;
      DWORD code;
    } cases[] = {
        {"the signed bytes", text, good, 0},
        {"other bytes", text + ".", good, Code(NTE_BAD_SIGNATURE)},
        {"its lowest byte changed", text, lowChanged, Code(NTE_BAD_SIGNATURE)},
        {"its highest byte changed", text, highChanged, Code(NTE_BAD_SIGNATURE)},
        {"a byte short", text, shorter, Code(NTE_BAD_SIGNATURE)},
        {"a byte over", text, longer, Code(NTE_BAD_SIGNATURE)},
        {"not below the modulus", text, ones, Code(NTE_FAIL)},
        {"zeros", text, zeros, Code(NTE_BAD_SIGNATURE)},
    };
    for (const auto& each : cases) {
      EXPECT_EQ(Verify(each.data, each.signature, key), each.code) << bits << ": " << each.label;
    }
    // The signature is good, so the refusal can only come from the flag.
    EXPECT_EQ(Verify(text, good, key, 2), Code(NTE_BAD_FLAGS)) << bits;
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_EQ(Verify(text, good, key), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << bits << ": a destroyed key";
    EXPECT_FALSE(CryptDestroyKey(key));
  }
}

TEST_F(Crypto, TheHashIsTakenByAVerificationOfTheRightLength) {
  HCRYPTKEY key = Import(vsign::PublicKeyBlob(KeyOf(512).get()));
  const std::vector<uint8_t> good = Signature(512, "abc");
  // One hash is kept through all the calls below, unlike in Verify, because its state from call to
  // call is what is tested.
  HCRYPTHASH hash = Hash("abc");
  // A signature of the wrong length leaves the hash open.
  EXPECT_FALSE(CryptVerifySignatureA(hash, good.data(), 63, key, nullptr, 0));
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_SIGNATURE));
  EXPECT_FALSE(CryptVerifySignatureA(hash, nullptr, 64, key, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CryptVerifySignatureA(hash, good.data(), 64, key, nullptr, 0));
  // Taken: a second verification sees the same value, more data is refused.
  EXPECT_TRUE(CryptVerifySignatureA(hash, good.data(), 64, key, nullptr, 0));
  // The hash still exists but is closed to data, hence NTE_BAD_HASH_STATE; once it is destroyed,
  // the same handle gives ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
  EXPECT_EQ(GetLastError(), Code(NTE_BAD_HASH_STATE));
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptVerifySignatureA(hash, good.data(), 64, key, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CryptDestroyKey(key));
}

}  // namespace
