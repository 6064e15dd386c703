// vlm patch OLD NEW --runner vpatch --sign NAME.key -o PATCH: vlm diff, vlm
// create --sign and vlm bundle in one step. The same inputs give the same
// bytes: the archive holds no time and its files go in sorted order. A
// runner that does not carry the public half of the key is refused before
// anything is made: one with another key would only say "Archive is
// corrupt.", one with no key would accept any signed one. So is an output that
// is one of the inputs or lies inside OLD or NEW.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "signing_key.h"

namespace {

namespace fs = std::filesystem;

struct PatchOptions {
  DiffOptions diff;
  std::string runner;
  std::string output;
};

// A folder for the parts, beside the output; removed when it goes.
struct PartsFolder {
  std::string path;
  ~PartsFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

int RunPatch(const PatchOptions& options) {
  const std::string clash =
      OutputClash(options.output, {options.runner, options.diff.signKey},
                  {options.diff.oldRoot, options.diff.newRoot});
  if (!clash.empty()) return Fail(clash);
  std::string error;
  vsign::Key key = LoadSigningKey(options.diff.signKey, error);
  if (key == nullptr) return Fail(error);
  KeyBlobScan scan;
  if (!ReadInPieces(options.runner,
                    [&](const uint8_t* bytes, size_t count) { scan.Add(bytes, count); })) {
    return Fail(Printable(options.runner) + ": cannot be read");
  }
  const std::vector<std::vector<uint8_t>> blobs = scan.Finish();
  if (blobs.empty()) {
    return Fail(Printable(options.runner) + ": " + kKeylessRunner +
                "; its signature check would protect nothing (key it with vlm runner --key "
                "NAME.pub)");
  }
  if (!CarriesBlob(blobs, vsign::PublicKeyBlob(key.get()))) {
    return Fail(Printable(options.runner) + " does not carry the public half of " +
                Printable(options.diff.signKey) +
                ": its patch could only say \"Archive is corrupt.\" (key a runner with vlm "
                "runner --key NAME.pub)");
  }
  std::error_code code;
  const fs::path output = fs::absolute(options.output, code);
  std::string pattern = (output.parent_path() / ("." + output.filename().string() + ".parts-XXXXXX")).string();
  PartsFolder parts;
  if (mkdtemp(&pattern[0]) == nullptr) return Fail(Printable(pattern) + ": cannot be made");
  parts.path = pattern;
  const std::string folder = parts.path + "/files";
  const std::string archive = parts.path + "/patch.vlm";
  PatchRules rules;
  int status = MakePatchFolder(options.diff, folder, true, rules);
  if (status == 0) status = CreatePatchArchive(options.diff, rules, folder, archive);
  // The runner carries the public half of the key that signed the archive
  // (checked above), so the bundle needs no second check of the signature.
  if (status == 0) status = WriteBundle(options.runner, archive, options.output, false);
  if (status == 0) {
    printf("%s: %ju bytes, signed with %s\n", Printable(options.output).c_str(),
           static_cast<uintmax_t>(fs::file_size(options.output, code)),
           Printable(options.diff.signKey).c_str());
  }
  return status;
}

}  // namespace

Command AddPatchCommand(CLI::App& parent) {
  auto options = std::make_shared<PatchOptions>();
  CLI::App* app = parent.add_subcommand(
      "patch", "Make a signed patch from two release folders: diff, create, sign and bundle");
  AddDiffOptions(app, options->diff);
  app->get_option("--sign")->required();
  app->add_option("--runner", options->runner, "The runner built with the public key (vpatch)")
      ->required();
  app->add_option("-o,--output", options->output, "The patch to write")->required();
  return Command{app, [options] { return RunPatch(*options); }};
}
