// Key pairs for archive signatures: RSA keys made and stored by the
// authoring kit. The private key is a PEM file that only its owner may read;
// the public key is the PUBLICKEYBLOB that a runner carries as its key
// resource and that the system's cryptographic services import.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace vsign {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The sizes a key may have, in bits: multiples of 8 in this range. Below
// kSafeBits a key can be broken with an effort within reach.
constexpr uint32_t kMinKeyBits = 512;
constexpr uint32_t kMaxKeyBits = 16384;
constexpr uint32_t kDefaultKeyBits = 2048;
constexpr uint32_t kSafeKeyBits = 1024;
constexpr uint32_t kPublicExponent = 65537;

// A new RSA key of `bits` bits (see above); null with `error` otherwise.
Key GenerateKey(uint32_t bits, std::string& error);

// The key's modulus length in bytes: the length of its signatures.
uint32_t ModulusBytes(const EVP_PKEY* key);

// The PUBLICKEYBLOB of the key, a signature key (CALG_RSA_SIGN): blob
// header, RSAPUBKEY, modulus least significant byte first.
std::vector<uint8_t> PublicKeyBlob(const EVP_PKEY* key);

// Writes the private key as PEM (unencrypted) to `path`, readable and
// writable by its owner only. An existing file is refused unless `replace`;
// a replaced file is swapped in whole, never left half written.
bool SavePrivateKey(const std::string& path, const EVP_PKEY* key, bool replace,
                    std::string& error);
// Writes `bytes` to `path` with the permission bits `mode`, through a
// temporary file beside it that replaces `path` only once every byte is
// there; false with `error` when it cannot.
bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t mode,
              std::string& error);
// What fills a file written through SaveFileWith: writes the content to
// the open descriptor (at position 0; it may seek and read back what it
// wrote); false with `error` when it cannot.
using FileFiller = std::function<bool(int descriptor, std::string& error)>;
// SaveFile for content made piece by piece: `fill` writes the temporary
// file, which then is flushed and replaces `path` as SaveFile's does.
bool SaveFileWith(const std::string& path, const FileFiller& fill, uint32_t mode,
                  std::string& error);
// Writes all `count` bytes to `descriptor` at its position; false (errno
// set) when the system takes no more.
bool WriteAll(int descriptor, const uint8_t* bytes, size_t count);
// The permission bits of a new file: 0666 less the process's umask.
uint32_t NewFileMode();

// Reads an RSA private key of kMinKeyBits to kMaxKeyBits bits from a PEM
// file; null with `error` for a missing file, another kind of key, or a
// key protected by a passphrase.
Key LoadPrivateKey(const std::string& path, std::string& error);

}  // namespace vsign
