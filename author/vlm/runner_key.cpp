// Finding the public key a runner carries in its bytes, so that a patch is
// never bundled with a runner that would only say "Archive is corrupt.", nor
// unknowingly with one that carries none. A runner without a key still
// looks for the archive's signature entry: an archive without one (code 1),
// with an unusable one (2) or naming another key row (3) is corrupt to it;
// any other gives no verdict (0) and the run goes on, whoever signed it.
//
// A PUBLICKEYBLOB of a signature key: bType 6, bVersion 2, 2 reserved zero
// bytes, aiKeyAlg 0x2400 (CALG_RSA_SIGN), "RSA1", the bit length, the public
// exponent, then the modulus of bit length / 8 bytes.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include <openssl/evp.h>

#include "commands.h"
#include "file/authenticate.h"
#include "file/format.h"
#include "signing_key.h"

namespace {

constexpr uint8_t kBlobStart[] = {6, 2, 0, 0, 0, 0x24, 0, 0, 'R', 'S', 'A', '1'};
constexpr size_t kBlobHeader = 20;
// The longest blob: that of a key of the most bits the signer makes.
constexpr size_t kLongestBlob = kBlobHeader + vsign::kMaxKeyBits / 8;

// Where `pattern` first occurs in `bytes` at or after `from`; the size when
// it does not.
size_t Find(const std::vector<uint8_t>& bytes, size_t from, const uint8_t* pattern, size_t size) {
  if (from >= bytes.size()) return bytes.size();
  const void* at = memmem(bytes.data() + from, bytes.size() - from, pattern, size);
  return at == nullptr ? bytes.size()
                       : static_cast<size_t>(static_cast<const uint8_t*>(at) - bytes.data());
}

}  // namespace

void KeyBlobScan::Search(size_t limit) {
  for (size_t offset = Find(window_, 0, kBlobStart, sizeof kBlobStart); offset < limit;
       offset = Find(window_, offset + 1, kBlobStart, sizeof kBlobStart)) {
    if (window_.size() - offset < kBlobHeader) continue;
    const uint32_t bits = vformat::Load32(window_.data() + offset + 12);
    if (bits < vsign::kMinKeyBits || bits > vsign::kMaxKeyBits || bits % 8 != 0) continue;
    const size_t size = kBlobHeader + bits / 8;
    if (window_.size() - offset < size) continue;
    blobs_.emplace_back(window_.begin() + static_cast<std::ptrdiff_t>(offset),
                        window_.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(limit));
}

// A blob that starts in the window at least kLongestBlob bytes before its
// end lies in it whole: those starts are searched now, the rest wait for
// more bytes.
void KeyBlobScan::Add(const uint8_t* bytes, size_t count) {
  window_.insert(window_.end(), bytes, bytes + count);
  if (window_.size() > kLongestBlob) Search(window_.size() - kLongestBlob);
}

std::vector<std::vector<uint8_t>> KeyBlobScan::Finish() {
  Search(window_.size());
  return std::move(blobs_);
}

std::vector<std::vector<uint8_t>> KeyBlobsIn(const std::vector<uint8_t>& bytes) {
  KeyBlobScan scan;
  scan.Add(bytes.data(), bytes.size());
  return scan.Finish();
}

uint32_t RunnerVerdict(HANDLE archive, const std::vector<std::vector<uint8_t>>& blobs) {
  uint32_t code = VFILE_AUTH_NO_VERDICT;
  if (blobs.empty()) {
    // A blob that the import refuses fails the check at the step where a
    // runner without a key resource fails to find one: both give 0 there,
    // after the same earlier steps.
    static const BYTE kNoKey[1] = {0};
    AuthenticateArchive(archive, &code, SystemLoader(), SignatureKey{kNoKey, sizeof kNoKey});
    return code;
  }
  for (const std::vector<uint8_t>& blob : blobs) {
    code = VerifySignature(archive, blob);
    if (code == VFILE_AUTH_VALID) break;
  }
  return code;
}

bool CarriesBlob(const std::vector<std::vector<uint8_t>>& blobs, const std::vector<uint8_t>& blob) {
  return !blob.empty() && std::find(blobs.begin(), blobs.end(), blob) != blobs.end();
}

std::string RunnerKeyProblem(const std::vector<std::vector<uint8_t>>& blobs,
                             const std::string& archivePath) {
  HANDLE archive = OpenArchiveOrFail(archivePath);
  if (archive == nullptr) return "the archive cannot be opened";
  const uint32_t code = RunnerVerdict(archive, blobs);
  VFileCloseArchive(archive);
  const char* corrupt = ": it would only say \"Archive is corrupt.\"";
  if (blobs.empty()) {
    if (code == VFILE_AUTH_NO_VERDICT) return kKeylessRunner;
    return std::string("the runner carries no public key, and ") + KeylessRefusal(code) + corrupt;
  }
  if (code == VFILE_AUTH_VALID || code == VFILE_AUTH_NO_VERDICT) return "";
  return code == VFILE_AUTH_NO_SIGNATURE
             ? std::string("the archive is not signed, and the runner carries a key") + corrupt
             : std::string("the runner's key does not verify the archive's signature") + corrupt;
}

const char* KeylessRefusal(uint32_t code) {
  switch (code) {
    case VFILE_AUTH_NO_SIGNATURE: return "the archive is not signed";
    case VFILE_AUTH_BAD_SIGNATURE: return "the archive's signature entry is unusable";
    default: break;
  }
  return "the archive's signature names a key row that runners do not have";
}

bool ReadKeyFile(const std::string& path, std::vector<uint8_t>& blob, std::string& error) {
  error = Printable(path) + ": not a public key blob (NAME.pub from vlm keygen)";
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) {
    error = Printable(path) + ": cannot be read (not a regular file)";
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, code);
  if (code || size > kLongestBlob) return false;
  if (!ReadRegularFile(path, blob)) {
    error = Printable(path) + ": cannot be read";
    return false;
  }
  const std::vector<std::vector<uint8_t>> blobs = KeyBlobsIn(blob);
  if (blobs.size() != 1 || blobs[0].size() != blob.size()) return false;
  const uint32_t exponent = vformat::Load32(blob.data() + 16);
  return exponent >= 3 && exponent % 2 == 1 && (blob.back() & 0x80) != 0;
}

std::string KeyDescription(const std::vector<uint8_t>& blob) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text = "a key";
  if (blob.size() >= kBlobHeader) {
    text = "a " + std::to_string(vformat::Load32(blob.data() + 12)) + "-bit key";
  }
  text += ", fingerprint ";
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  return text;
}
