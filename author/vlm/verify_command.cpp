// vlm verify ARCHIVE --pub NAME.pub: the signature check of a runner built
// with that key, through the same check and the system's cryptographic
// services. Prints the result code and its meaning, and warns when the
// signature entry lies over other bytes of the archive (the header, a
// table, a file's data), which the signature then does not cover. Exits 0
// for a valid signature, 1 for an invalid one, 2 for usage and file errors
// and when no verdict can be had.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "archive_signer.h"
#include "commands.h"
#include "file/authenticate.h"
#include "file/format.h"

namespace {

struct VerifyOptions {
  std::string archive;
  std::string publicKey;
};

// Said of a signature entry that lies over other bytes of the archive.
constexpr const char* kUncovered = ": the signature does not cover those bytes";

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kNoVerdict = 2;

int RunVerify(const VerifyOptions& options) {
  std::vector<uint8_t> blob;
  std::string error;
  if (!ReadPublicKey(options.publicKey, blob, error)) {
    Fail(error);
    return kNoVerdict;
  }
  HANDLE archive = OpenArchiveOrFail(options.archive);
  if (archive == nullptr) return kNoVerdict;
  const uint32_t code = VerifySignature(archive, blob);
  const std::string overlap = vsign::SignatureEntryOverlap(archive);
  VFileCloseArchive(archive);
  printf("%u: %s\n", code, SignatureMeaning(code));
  if (!overlap.empty()) fprintf(stderr, "vlm: warning: %s%s\n", overlap.c_str(), kUncovered);
  if (code == VFILE_AUTH_VALID) return kValid;
  return code == VFILE_AUTH_NO_VERDICT ? kNoVerdict : kInvalid;
}

BOOL NoteSlot(void*, const VFileSlotInfo*) { return TRUE; }

}  // namespace

const char* SignatureMeaning(uint32_t code) {
  switch (code) {
    case VFILE_AUTH_NO_SIGNATURE:
      return "the archive has no signature";
    case VFILE_AUTH_BAD_SIGNATURE:
      return "the signature does not match: the archive was changed after signing or signed "
             "with another key (or its signature entry is damaged)";
    case VFILE_AUTH_UNKNOWN_KEY:
      return "the signature names a key that runners do not carry";
    case VFILE_AUTH_VALID:
      return "the signature is valid";
    default:
      return "no verdict: the key could not be imported or the cryptographic services were "
             "not available";
  }
}

bool ReadPublicKey(const std::string& path, std::vector<uint8_t>& blob, std::string& error) {
  std::ifstream stream(path, std::ios::binary);
  blob.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  // A PUBLICKEYBLOB: type 6, version 2, then "RSA1" at offset 8.
  if (stream.is_open() && blob.size() >= 20 && blob[0] == 6 && blob[1] == 2 &&
      vformat::Load32(blob.data() + 8) == 0x31415352u) {
    return true;
  }
  error = Printable(path) + ": not a public key blob (NAME.pub from vlm keygen)";
  return false;
}

uint32_t VerifySignature(HANDLE archive, const std::vector<uint8_t>& blob) {
  uint32_t code = VFILE_AUTH_NO_VERDICT;
  AuthenticateArchive(archive, &code, SystemLoader(),
                      SignatureKey{blob.data(), static_cast<DWORD>(blob.size())});
  return code;
}

bool CarriesSignature(HANDLE archive) {
  return VFileInspectName(archive, vformat::kSignatureFile, 0, NoteSlot, nullptr) != FALSE;
}

std::string SignatureProblem(HANDLE archive, const std::string& publicKey) {
  if (publicKey.empty()) {
    if (CarriesSignature(archive)) {
      fprintf(stderr,
              "vlm: note: the archive carries a signature that was not checked (give --pub "
              "NAME.pub to check it)\n");
    }
    return "";
  }
  std::vector<uint8_t> blob;
  std::string error;
  if (!ReadPublicKey(publicKey, blob, error)) return error;
  const uint32_t code = VerifySignature(archive, blob);
  const std::string overlap = vsign::SignatureEntryOverlap(archive);
  if (code == VFILE_AUTH_VALID && overlap.empty()) return "";
  return "signature: " + std::to_string(code) + ": " + SignatureMeaning(code) +
         (overlap.empty() ? "" : ", but " + overlap + kUncovered);
}

Command AddVerifyCommand(CLI::App& parent) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* app = parent.add_subcommand("verify", "Check an archive's signature against a key");
  app->add_option("archive", options->archive, "The archive or the file that carries it")
      ->required();
  app->add_option("--pub", options->publicKey, "The public key (NAME.pub from vlm keygen)")
      ->required();
  return Command{app, [options] { return RunVerify(*options); }};
}
