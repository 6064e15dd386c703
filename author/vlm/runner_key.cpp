// Finding the public key a runner carries in its bytes, so that a patch is
// never bundled with a runner that would only say "Archive is corrupt.", nor
// unknowingly with one that carries none (its check gives no verdict, code
// 0, and the run goes on: it accepts any archive).
//
// A PUBLICKEYBLOB of a signature key: bType 6, bVersion 2, 2 reserved zero
// bytes, aiKeyAlg 0x2400 (CALG_RSA_SIGN), "RSA1", the bit length, the public
// exponent, then the modulus of bit length / 8 bytes.
#include <string.h>

#include "commands.h"
#include "file/authenticate.h"
#include "file/format.h"
#include "signing_key.h"

namespace {

constexpr uint8_t kBlobStart[] = {6, 2, 0, 0, 0, 0x24, 0, 0, 'R', 'S', 'A', '1'};
constexpr size_t kBlobHeader = 20;


// Where `pattern` first occurs in `bytes` at or after `from`; the size when
// it does not.
size_t Find(const std::vector<uint8_t>& bytes, size_t from, const uint8_t* pattern, size_t size) {
  if (from >= bytes.size()) return bytes.size();
  const void* at = memmem(bytes.data() + from, bytes.size() - from, pattern, size);
  return at == nullptr ? bytes.size()
                       : static_cast<size_t>(static_cast<const uint8_t*>(at) - bytes.data());
}

}  // namespace

std::vector<std::vector<uint8_t>> KeyBlobsIn(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> blobs;
  for (size_t offset = Find(bytes, 0, kBlobStart, sizeof kBlobStart); offset < bytes.size();
       offset = Find(bytes, offset + 1, kBlobStart, sizeof kBlobStart)) {
    if (bytes.size() - offset < kBlobHeader) continue;
    const uint32_t bits = vformat::Load32(bytes.data() + offset + 12);
    if (bits < vsign::kMinKeyBits || bits > vsign::kMaxKeyBits || bits % 8 != 0) continue;
    const size_t size = kBlobHeader + bits / 8;
    if (bytes.size() - offset < size) continue;
    blobs.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  return blobs;
}

bool CarriesBlob(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& blob) {
  return !blob.empty() && Find(runner, 0, blob.data(), blob.size()) < runner.size();
}

std::string RunnerKeyProblem(const std::vector<uint8_t>& runner, const std::string& archivePath) {
  const std::vector<std::vector<uint8_t>> blobs = KeyBlobsIn(runner);
  if (blobs.empty()) {
    return kKeylessRunner;
  }
  HANDLE archive = OpenArchiveOrFail(archivePath);
  if (archive == nullptr) return "the archive cannot be opened";
  uint32_t code = VFILE_AUTH_NO_VERDICT;
  for (const std::vector<uint8_t>& blob : blobs) {
    AuthenticateArchive(archive, &code, SystemLoader(),
                        SignatureKey{blob.data(), static_cast<DWORD>(blob.size())});
    if (code == VFILE_AUTH_VALID) break;
  }
  VFileCloseArchive(archive);
  if (code == VFILE_AUTH_VALID || code == VFILE_AUTH_NO_VERDICT) return "";
  return code == VFILE_AUTH_NO_SIGNATURE
             ? "the archive is not signed, and the runner carries a key: it would only say "
               "\"Archive is corrupt.\""
             : "the runner's key does not verify the archive's signature: it would only say "
               "\"Archive is corrupt.\"";
}
