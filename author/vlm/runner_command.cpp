// vlm runner --key NAME.pub [--base RUNNER] -o KEYED [--force]: a released
// runner (vpatch.exe or vpatch) given the public key that its signature
// check trusts, without a build.
//
// How: every runner is built with a key slot (vellum/file/key_slot.h), a
// resource of one fixed size that holds a key or, in a keyless build, none.
// vlm finds the slot in the runner's bytes and writes the key into it in
// place. Rewriting the resource section instead would move the resources
// behind the key, and with them the section's size, the image's size and
// the directory's entries, on Windows, and the data of a native program,
// which has no resource section to rewrite: the slot leaves every byte but
// its own where the linker put it, the same on both platforms, and a build
// given the key (VELLUM_SIGNING_KEY) fills the same slot, so a runner keyed
// either way carries the same bytes there and checks alike. The header of a
// Windows runner carries a checksum of the whole file (the linker writes
// it), which is computed anew, so that the program stays a valid PE file.
//
// The output is the base's bytes with the slot filled: the same base and key
// give the same bytes. It is written through a temporary file that takes
// its place once whole, with the base's permissions.
#include <stdio.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "file/format.h"
#include "file/key_slot.h"
#include "runner_keying.h"
#include "signing_key.h"

namespace {

namespace fs = std::filesystem;

static_assert(vsign::kMaxKeyBits <= vkeyslot::kMaxKeyBits,
              "the key slot holds the largest key vlm keygen makes");

// A runner is a few megabytes (a sanitizer build some tens); a larger base
// is no runner, and a patch of gigabytes is not read whole.
constexpr uintmax_t kLargestRunner = 128u << 20;

// The runners looked for beside vlm when no --base is given, in this order.
const char* const kRunnerNames[] = {"vpatch.exe", "vpatch"};
// Where an installed kit keeps its runners, from vlm's folder (bin/).
const char kKitRunners[] = "../lib/vellum";

struct RunnerOptions {
  std::string key;
  std::string base;
  std::string output;
  bool force = false;
};

// The runner beside vlm's own program, else the first of kRunnerNames in
// the kit's runner folder (an installed kit holds both runners there; the
// Windows one is what authors ship): "" with `error` when there is none, or
// two beside vlm.
std::string RunnerBesideVlm(std::string& error) {
  std::error_code code;
  const fs::path folder = fs::read_symlink("/proc/self/exe", code).parent_path();
  const fs::path kit = (folder / kKitRunners).lexically_normal();
  std::vector<std::string> found;
  for (const char* name : kRunnerNames) {
    if (!folder.empty() && fs::is_regular_file(folder / name, code)) {
      found.push_back((folder / name).string());
    }
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    for (const char* name : kRunnerNames) {
      if (!folder.empty() && fs::is_regular_file(kit / name, code)) return (kit / name).string();
    }
    error = "no --base given, and no runner (vpatch.exe or vpatch) lies beside vlm in " +
            Printable(folder.string()) + " or in " + Printable(kit.string()) +
            ": name the released runner with --base RUNNER";
  } else {
    error = "no --base given, and two runners lie beside vlm, " + Printable(found[0]) + " and " +
            Printable(found[1]) + ": name one with --base RUNNER";
  }
  return "";
}

// Whether the header search finds an archive in the runner's bytes: a patch,
// not a runner.
bool CarriesArchive(const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at + vformat::kHeaderSize <= bytes.size(); at += vformat::kArchiveAlignment) {
    if (vformat::HeaderAcceptedAt(vformat::DecodeHeader(bytes.data() + at),
                                  static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(at))) {
      return true;
    }
  }
  return false;
}

// Hands VFileReplaceFile the keyed runner in pieces of kBundlePiece.
struct KeyedSource {
  const std::vector<uint8_t>* bytes;
  size_t handed = 0;
};

BOOL NextPiece(void* context, const uint8_t** bytes, uint32_t* count) {
  KeyedSource* source = static_cast<KeyedSource*>(context);
  const size_t left = source->bytes->size() - source->handed;
  const size_t piece = left < kBundlePiece ? left : kBundlePiece;
  *bytes = source->bytes->data() + source->handed;
  *count = static_cast<uint32_t>(piece);
  source->handed += piece;
  return TRUE;
}

int RunRunner(const RunnerOptions& options) {
  std::string error;
  const std::string base = options.base.empty() ? RunnerBesideVlm(error) : options.base;
  if (base.empty()) return Fail(error);
  const std::string clash = OutputClash(options.output, {base, options.key}, {});
  if (!clash.empty()) return Fail(clash);

  std::vector<uint8_t> blob;
  if (!ReadKeyFile(options.key, blob, error)) return Fail(error);

  std::error_code code;
  if (!fs::is_regular_file(base, code)) return Fail(Printable(base) + ": cannot be read");
  if (fs::file_size(base, code) > kLargestRunner) {
    return Fail(Printable(base) + ": larger than any runner (" +
                std::to_string(kLargestRunner >> 20) + " MiB): not a runner vlm can key");
  }
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(base, bytes)) return Fail(Printable(base) + ": cannot be read");
  if (CarriesArchive(bytes)) {
    return Fail(Printable(base) +
                ": an archive is appended to it: a patch, not a runner (key the runner before "
                "vlm bundle or vlm patch)");
  }
  const std::vector<size_t> slots = vwriter::FindKeySlots(bytes);
  if (slots.empty()) {
    return Fail(Printable(base) +
                ": not a runner vlm can key: it holds no key slot (a vpatch of this kit's "
                "builds has one)");
  }
  if (vwriter::SlotsAgree(bytes, slots)) {
    const std::vector<uint8_t> carried = vwriter::KeySlotContent(bytes, slots[0]);
    if (!carried.empty() && carried != blob && !options.force) {
      return Fail(Printable(base) + " already carries another public key, " +
                  KeyDescription(carried) + ": --force replaces it");
    }
  }
  if (!vwriter::KeyRunner(bytes, blob, error)) {
    return Fail(Printable(base) + ": not a runner vlm can key: " + error);
  }

  KeyedSource source{&bytes};
  uint32_t step = 0;
  if (!VFileReplaceFile(WindowsFormPath(options.output).c_str(), NextPiece, &source, &step)) {
    return Fail(Printable(options.output) + ": " + ErrorText(GetLastError()));
  }
  fs::permissions(options.output, fs::status(base, code).permissions(), code);
  const bool windows = bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
  printf("%s: the %s runner of %s, with the public key %s (%s)\n",
         Printable(options.output).c_str(), windows ? "Windows" : "native",
         Printable(base).c_str(), Printable(options.key).c_str(), KeyDescription(blob).c_str());
  return 0;
}

}  // namespace

Command AddRunnerCommand(CLI::App& parent) {
  auto options = std::make_shared<RunnerOptions>();
  CLI::App* app =
      parent.add_subcommand("runner", "Put a public key into a released runner (key a runner)");
  app->add_option("--key", options->key, "The public key the runner is to trust (NAME.pub)")
      ->required();
  app->add_option("--base", options->base,
                  "The released runner, vpatch.exe or vpatch (default: the one beside vlm, else the "
                  "kit's ../lib/vellum/vpatch.exe or vpatch)");
  app->add_option("-o,--output", options->output, "The keyed runner to write")->required();
  app->add_flag("--force", options->force, "Replace a key the base already carries");
  return Command{app, [options] { return RunRunner(*options); }};
}
