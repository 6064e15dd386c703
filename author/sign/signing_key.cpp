// Making, storing and loading the key pairs of archive signatures.
#include "signing_key.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "file/format.h"

namespace vsign {
namespace {

// PUBLICKEYBLOB: BLOBHEADER {type, version, reserved, algorithm} and
// RSAPUBKEY {magic, bit length, exponent}, then the modulus.
constexpr uint8_t kPublicKeyBlob = 6;
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kSignatureAlgorithm = 0x2400;  // CALG_RSA_SIGN
constexpr uint32_t kRsaMagic = 0x31415352;        // "RSA1"
// The 8 bytes of BLOBHEADER and the 12 of RSAPUBKEY; the modulus starts right behind them.
constexpr size_t kBlobPrefixBytes = 20;

std::string SystemError(const std::string& path) { return path + ": " + strerror(errno); }

// Fills a new temporary file beside `path` with `mode` through `fill`, then
// flushes it; its name in `temporary`. False with `error` (and nothing left)
// otherwise.
bool WriteTemporary(const std::string& path, const FileFiller& fill, mode_t mode,
                    std::string& temporary, std::string& error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".partial-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int descriptor = mkstemp(name.data());  // created 0600
  if (descriptor < 0) {
    error = SystemError(path);
    return false;
  }
  temporary = name.data();
  bool written = fchmod(descriptor, mode) == 0;
  if (!written) error = SystemError(path);
  if (written) written = fill(descriptor, error);
  if (written && fsync(descriptor) != 0) {
    error = SystemError(path);
    written = false;
  }
  if (close(descriptor) != 0 && written) {
    error = SystemError(path);
    written = false;
  }
  if (!written) unlink(temporary.c_str());
  return written;
}

// Moves the finished temporary file to `path`: over an existing file when
// `replace`, else only when there is none (atomically, through a link).
bool Publish(const std::string& temporary, const std::string& path, bool replace,
             std::string& error) {
  if (replace) {
    if (rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = SystemError(path);
  } else if (link(temporary.c_str(), path.c_str()) == 0) {
    // The link gave the same file a second name, so removing the temporary one leaves the data at
    // the path.
    unlink(temporary.c_str());
    return true;
  } else {
    error = errno == EEXIST ? path + " exists (give --force to replace it)" : SystemError(path);
  }
  unlink(temporary.c_str());
  return false;
}

bool SaveAtomically(const std::string& path, const FileFiller& fill, mode_t mode, bool replace,
                    std::string& error) {
  std::string temporary;
  return WriteTemporary(path, fill, mode, temporary, error) &&
         Publish(temporary, path, replace, error);
}

// A filler that writes `bytes`.
FileFiller BytesFiller(const std::vector<uint8_t>& bytes, const std::string& path) {
  return [&bytes, path](int descriptor, std::string& error) {
    if (WriteAll(descriptor, bytes.data(), bytes.size())) return true;
    error = SystemError(path);
    return false;
  };
}

// The passphrase callback: there is none, so an encrypted key fails to load
// instead of prompting.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

Key GenerateKey(uint32_t bits, std::string& error) {
  // A multiple of 8 makes the modulus fill whole bytes: 2048 bits are 256 bytes.
  if (bits < kMinKeyBits || bits > kMaxKeyBits || bits % 8 != 0) {
    error = "a key has " + std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) +
            " bits, a multiple of 8";
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  const bool made = context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(context, static_cast<int>(bits)) == 1 &&
                    EVP_PKEY_generate(context, &key) == 1;
  EVP_PKEY_CTX_free(context);
  if (!made) {
    // The key may still be null here, which EVP_PKEY_free accepts.
    EVP_PKEY_free(key);
    error = "the key could not be made";
    return nullptr;
  }
  return Key(key);
}

uint32_t ModulusBytes(const EVP_PKEY* key) {
  return static_cast<uint32_t>(EVP_PKEY_get_size(key));
}

// The blob stays empty when the key does not yield both its modulus and its exponent, so callers
// can test for that.
std::vector<uint8_t> PublicKeyBlob(const EVP_PKEY* key) {
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  std::vector<uint8_t> blob;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) == 1 &&
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1) {
    const uint32_t bytes = ModulusBytes(key);
    // A 2048-bit key gives 20 + 256 = 276 bytes. The zero fill also supplies the reserved field at
    // offsets 2 and 3, which is not written below.
    blob.assign(kBlobPrefixBytes + bytes, 0);
    blob[0] = kPublicKeyBlob;
    blob[1] = kBlobVersion;
    vformat::Store32(blob.data() + 4, kSignatureAlgorithm);
    vformat::Store32(blob.data() + 8, kRsaMagic);
    vformat::Store32(blob.data() + 12, bytes * 8);
    vformat::Store32(blob.data() + 16, static_cast<uint32_t>(BN_get_word(exponent)));
    // Padding to the full length keeps the blob's size in step with the bit length stored at
    // offset 12.
    BN_bn2lebinpad(modulus, blob.data() + kBlobPrefixBytes, static_cast<int>(bytes));
  }
  BN_free(exponent);
  BN_free(modulus);
  return blob;
}

bool SavePrivateKey(const std::string& path, const EVP_PKEY* key, bool replace,
                    std::string& error) {
  BIO* memory = BIO_new(BIO_s_mem());
  std::vector<uint8_t> pem;
  if (memory != nullptr &&
      PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    if (length > 0) pem.assign(data, data + length);
  }
  BIO_free(memory);
  if (pem.empty()) {
    error = "the private key could not be encoded";
    return false;
  }
  return SaveAtomically(path, BytesFiller(pem, path), 0600, replace, error);
}

bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t mode,
              std::string& error) {
  return SaveFileWith(path, BytesFiller(bytes, path), mode, error);
}

bool SaveFileWith(const std::string& path, const FileFiller& fill, uint32_t mode,
                  std::string& error) {
  return SaveAtomically(path, fill, static_cast<mode_t>(mode & 07777), true, error);
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t put = write(descriptor, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

uint32_t NewFileMode() {
  // The umask can only be read by setting it, so the second call puts the old value back.
  const mode_t mask = umask(0);
  umask(mask);
  // A umask of 022 gives 0644.
  return 0666 & ~static_cast<uint32_t>(mask);
}

Key LoadPrivateKey(const std::string& path, std::string& error) {
  BIO* file = BIO_new_file(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": cannot be read";
    return nullptr;
  }
  Key key(PEM_read_bio_PrivateKey(file, nullptr, NoPassphrase, nullptr));
  BIO_free(file);
  if (key == nullptr) {
    error = path + ": not a private key in PEM form without a passphrase";
    return nullptr;
  }
  const int bits = EVP_PKEY_get_bits(key.get());
  // The same limits as in GenerateKey, so a key made elsewhere meets them too; on refusal the Key
  // frees what was loaded.
  if (!EVP_PKEY_is_a(key.get(), "RSA") || bits < static_cast<int>(kMinKeyBits) ||
      bits > static_cast<int>(kMaxKeyBits) || bits % 8 != 0) {
    error = path + ": not an RSA key of " + std::to_string(kMinKeyBits) + " to " +
            std::to_string(kMaxKeyBits) + " bits (a multiple of 8)";
    return nullptr;
  }
  return key;
}

}  // namespace vsign
