// The subcommands of vlm. Each file adds one to the application and hands
// back how to run it once the command line has been parsed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <openssl/types.h>

#include "vapi.h"

#include "signing_key.h"

namespace vsign {
enum class Signed;
}

struct SectorFault;

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;  // the process's exit code
};

// Adds a subcommand to `parent`: one per command file, each a row of the
// command table (command_table.cpp).
using CommandAdder = Command (*)(CLI::App& parent);
// The subcommands in the order --help lists them, and their count.
extern const CommandAdder kVlmCommands[];
extern const size_t kVlmCommandCount;

// Parses the command line and runs the command; the process's exit code.
// Everything vlm does, so that it can also run inside another program.
int RunVlm(int argc, char** argv);
// RunVlm with these arguments after the program's name.
int RunVlm(const std::vector<std::string>& arguments);

// Prints "vlm: <message>" on standard error and returns the failure exit code.
int Fail(const std::string& message);

// The bytes of a regular file, read whole in one read (a pipe or a device
// could make the read wait without end); false when it cannot be read.
bool ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes);

// The archive name of a path relative to a tree's root: its parts joined
// with '\'.
std::string ArchiveName(const std::filesystem::path& relative);

// The absolute Windows-form path that the library takes for a path given on
// the command line (relative ones from the working folder).
std::string WindowsFormPath(const std::string& path);

// Opens an archive for inspection. On failure prints why and returns null;
// a path that names no regular file is refused before the library sees it.
HANDLE OpenArchiveOrFail(const std::string& path);

// The library's text for an error code, without its line end.
std::string ErrorText(uint32_t code);

// `text` fit for a terminal: control characters (C0, DEL, C1) as \xNN.
std::string Printable(const std::string& text);
bool HasControlCharacter(const std::string& text);

// Adds the lines of `text` (CR LF or LF) that are not empty to `names`.
void AddNames(const std::string& text, std::vector<std::string>& names);

// Why the archive's entry for `name` cannot be read whole, in words with
// its numbers ("not in the archive", a block index beyond the block table,
// no file, a size beyond what the archive can hold); "" when it can.
std::string EntryProblem(HANDLE archive, const std::string& name);

// The line for a VFileReplaceFile step that failed with `code` on the file
// shown as `shown`: "cannot create|replace|write SHOWN: TEXT". The source's
// step is the caller's to tell.
std::string ReplaceFailure(uint32_t step, uint32_t code, const std::string& shown);

// The words for a sector that a checked read found damaged.
std::string SectorFaultText(const SectorFault& fault);

// A buffer for reading a file through the checked path in few reads: whole
// sectors at a time (at least 1 MB), never more than the file. Its bytes are
// not initialised, so that only what the reads deliver is ever touched: a
// sector size of up to 1 GB costs nothing until a sector really unpacks.
struct ReadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
};
ReadBuffer BufferFor(HANDLE archive, uint32_t fileSize);

// Reads the whole file `name` through the checked path into `text`; false
// with the reason, naming the file.
bool ReadStoredFile(HANDLE archive, const std::string& name, std::string& text, std::string& error);

// The names stored in the archive's own list (vformat::kNameListFile); false
// with a reason that suggests --names when it has none or it cannot be read.
bool StoredNames(HANDLE archive, std::vector<std::string>& names, std::string& error);

// Signs the archive in the file `path` with `key` (vsign::SignArchive); false
// with `error` naming the file.
bool SignArchiveAt(const std::string& path, const EVP_PKEY* key, vsign::Signed* how,
                   std::string& error);

// The names a command works on: `given`, else the lines of `nameFile`, else
// the archive's own list.
bool NamesToRead(HANDLE archive, const std::vector<std::string>& given, const std::string& nameFile,
                 std::vector<std::string>& names, std::string& error);

// OpenArchiveOrFail, then NamesToRead; on failure prints why, closes the
// archive and returns null.
HANDLE OpenArchiveWithNames(const std::string& path, const std::vector<std::string>& given,
                            const std::string& nameFile, std::vector<std::string>& names);

// ---- Signatures (verify_command.cpp, sign_command.cpp) ------------------------
// What a result code of the signature check (VFILE_AUTH_*) means, in words.
const char* SignatureMeaning(uint32_t code);
// The PUBLICKEYBLOB in the file `path` (NAME.pub); false with `error` when
// the file cannot be read or holds no such blob.
bool ReadPublicKey(const std::string& path, std::vector<uint8_t>& blob, std::string& error);
// The runner's check of the open archive's signature with the key `blob`:
// its result code.
uint32_t VerifySignature(HANDLE archive, const std::vector<uint8_t>& blob);
// Whether the archive has a "(signature)" entry.
bool CarriesSignature(HANDLE archive);
// The signature check of the commands that read an archive (check,
// extract). With `publicKey` (a NAME.pub path) the signature is verified as
// vlm verify does: "" when it is valid, else the line that says why not
// (the key file unreadable, no signature, a mismatch, no verdict, a valid
// signature whose entry lies over other bytes it thus leaves open). Without
// it: "", after a note on standard error when the archive carries a
// signature that is thus not checked.
std::string SignatureProblem(HANDLE archive, const std::string& publicKey);
// vsign::LoadPrivateKey, with a warning on standard error when the key
// file may be read by its group or others.
vsign::Key LoadSigningKey(const std::string& path, std::string& error);

// ---- Patches from two releases (diff_command.cpp, patch_command.cpp) ---------
// What vlm diff and vlm patch share: the two releases and how the change
// becomes an archive.
struct DiffOptions {
  std::string oldRoot;
  std::string newRoot;
  std::vector<std::string> then;  // lines added after the extracts
  std::vector<std::string> pack;  // vlm create's --pack rules
  std::string signKey;
  bool allowSkips = false;
  uint32_t installPathLength = 0;
  uint32_t codePage = 0;  // the ANSI code page names are converted to; 0: ASCII only
  bool fallback = false;  // --fallback full: a whole copy beside each delta entry
  bool noAlign = false;   // vlm create's --no-align for the archive
};
// The --pack rules the patch's files need around the author's (see
// vdiff::PatchPacking).
struct PatchRules {
  std::vector<std::string> first;
  std::vector<std::string> last;
};
void AddDiffOptions(CLI::App* app, DiffOptions& options);
// Compares the releases, prints what the runner cannot do (a failure unless
// --allow-skips), and writes the patch's folder (its files hard links to
// NEW's with `link`, see vdiff::WritePatchFolder). The exit code.
// Each changed file is carried as a delta entry where that is smaller than
// its whole copy (with --fallback full, the copy too); `rules` gets the
// packing the folder's files need.
int MakePatchFolder(const DiffOptions& options, const std::string& folder, bool link,
                    PatchRules& rules);
// vlm create of the folder into `archive` with `rules.first`, the options'
// --pack, `rules.last`, and --sign. The exit code.
int CreatePatchArchive(const DiffOptions& options, const PatchRules& rules,
                       const std::string& folder, const std::string& archive);

// ---- The key a runner carries (runner_key.cpp) ---------------------------------
// What a runner without a key does with a signed archive.
inline constexpr const char* kKeylessRunner =
    "the runner carries no public key: it will accept any signed archive, whoever signed it";
// The public key blobs (PUBLICKEYBLOB of a signature key) found in `bytes`.
std::vector<std::vector<uint8_t>> KeyBlobsIn(const std::vector<uint8_t>& bytes);
// KeyBlobsIn over bytes handed over piece by piece, in order: it holds back
// no more than one blob's length of them.
class KeyBlobScan {
 public:
  void Add(const uint8_t* bytes, size_t count);
  // The blobs in every byte added, in the order of their places.
  std::vector<std::vector<uint8_t>> Finish();

 private:
  // Searches window_ for blobs starting before `limit`, then keeps its bytes
  // from `limit` on.
  void Search(size_t limit);
  std::vector<uint8_t> window_;
  std::vector<std::vector<uint8_t>> blobs_;
};
// The result code (VFILE_AUTH_*) of the runner's check of the open archive,
// as a runner carrying the key `blobs` decides: the first that verifies it,
// else the code of the last. With none, the check of a runner without a key:
// 1 to 3 for an archive without a usable signature entry of key row 0,
// which it calls corrupt all the same, 0 for any other.
uint32_t RunnerVerdict(HANDLE archive, const std::vector<std::vector<uint8_t>>& blobs);
// Why a runner without a key calls an archive corrupt, for its code 1 to 3
// ("the archive is not signed").
const char* KeylessRefusal(uint32_t code);
// Whether `blob` is one of the runner's `blobs`.
bool CarriesBlob(const std::vector<std::vector<uint8_t>>& blobs, const std::vector<uint8_t>& blob);
// Why a runner carrying these key `blobs` would refuse the archive in the
// file `archive`, or the warning that it carries no key ("" when one of its
// keys verifies the archive's signature).
std::string RunnerKeyProblem(const std::vector<std::vector<uint8_t>>& blobs,
                             const std::string& archive);
// The public key blob of the file `path` as vlm keygen writes NAME.pub: a
// regular file holding one blob that KeyBlobsIn finds and nothing else, its
// exponent odd and 3 or more, its modulus of the full bit length. False with
// `error` naming the file when it is not.
bool ReadKeyFile(const std::string& path, std::vector<uint8_t>& blob, std::string& error);
// A key blob in words: "a 2048-bit key, fingerprint 0123456789abcdef" (the
// first 8 bytes of the blob's SHA-256, which vlm runner prints for the key
// it puts in).
std::string KeyDescription(const std::vector<uint8_t>& blob);

// ---- Bundling (bundle_command.cpp) ------------------------------------------------
// The most bytes of an input held at once while a patch is bundled.
constexpr size_t kBundlePiece = 1u << 20;
// Hands `piece` the bytes of the regular file `path` in order, in pieces of
// at most kBundlePiece; false when it is no regular file or cannot be read
// to its end.
bool ReadInPieces(const std::string& path,
                  const std::function<void(const uint8_t* bytes, size_t count)>& piece);
// Why the command may not write `output`: it is one of the input `files`
// (compared as files, so another name of the same file counts) or lies
// inside one of the input `folders`; "" when it may.
std::string OutputClash(const std::string& output, const std::vector<std::string>& files,
                        const std::vector<std::string>& folders);
// Writes `output`: the runner `runnerPath` with the archive in the file
// `archive` appended, with the runner's permissions, streamed from both
// files (kBundlePiece at a time) into a temporary file that then takes the
// output's place. With `checkKey` it first warns when the runner's keys do
// not verify the archive; vlm patch, which has made sure the runner carries
// the key that signed it, skips that second reading of the archive. The
// exit code.
int WriteBundle(const std::string& runnerPath, const std::string& archive,
                const std::string& output, bool checkKey);

// ---- Exit codes (exit_codes.cpp) -------------------------------------------------
// The codes every command shares; some commands give 1 or 2 a meaning of
// their own as well (kVlmExitCodes).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // Fail(): the reason is on standard error
inline constexpr int kExitUsage = 2;   // the command line cannot be parsed
// One row of the table of exit codes that vlm --help ends with and the
// README shows: a code, the commands it applies to ("" for every command)
// and what it means for them.
struct ExitCodeRow {
  int code;
  const char* commands;
  const char* meaning;
};
extern const ExitCodeRow kVlmExitCodes[];
extern const size_t kVlmExitCodeCount;
// The table as the end of vlm --help: "Exit codes:", then each row wrapped
// to 79 columns, the rows of every command first. With a command's name
// (of the first word of a row's commands: "reg" for "reg get"), only the
// rows that apply to it.
std::string ExitCodesText(const std::string& command);
