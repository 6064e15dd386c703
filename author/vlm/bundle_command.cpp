// vlm bundle RUNNER ARCHIVE -o PATCH: the runner with the archive appended
// (see author/writer/bundle.h). PATCH gets the runner's permissions, so a
// native runner stays a program; it is written whole to a temporary file
// beside it and only then takes its place, so a failure leaves what was
// there.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "bundle.h"
#include "commands.h"

namespace {

namespace fs = std::filesystem;

struct BundleOptions {
  std::string runner;
  std::string archive;
  std::string output;
};

// Hands VFileReplaceFile the whole patch at once.
struct PatchBytes {
  const std::vector<uint8_t>* bytes;
  bool handed;
};

BOOL NextBytes(void* context, const uint8_t** bytes, uint32_t* count) {
  PatchBytes* patch = static_cast<PatchBytes*>(context);
  *bytes = patch->bytes->data();
  *count = patch->handed ? 0 : static_cast<uint32_t>(patch->bytes->size());
  patch->handed = true;
  return TRUE;
}

int RunBundle(const BundleOptions& options) {
  const std::string clash = OutputClash(options.output, {options.runner, options.archive}, {});
  if (!clash.empty()) return Fail(clash);
  std::vector<uint8_t> runner;
  if (!ReadRegularFile(options.runner, runner)) return Fail(Printable(options.runner) + ": cannot be read");
  return WriteBundle(options.runner, runner, options.archive, options.output, true);
}

}  // namespace

std::string OutputClash(const std::string& output, const std::vector<std::string>& files,
                        const std::vector<std::string>& folders) {
  std::error_code code;
  if (fs::exists(output, code)) {
    for (const std::string& file : files) {
      if (fs::equivalent(output, file, code)) {
        return Printable(output) + " is " + Printable(file) +
               ", an input: it would be overwritten; nothing written (name another output)";
      }
    }
  }
  // The output's folder and each one above it that exists, against each
  // input folder: links lead to the same folder by another name.
  const fs::path absolute = fs::absolute(output, code);
  for (fs::path folder = absolute.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    for (const std::string& input : folders) {
      if (fs::exists(folder, code) && fs::equivalent(folder, input, code)) {
        return Printable(output) + " lies inside " + Printable(input) +
               ", an input folder; nothing written (name an output outside it)";
      }
    }
    if (folder == folder.root_path()) break;
  }
  return "";
}

int WriteBundle(const std::string& runnerPath, const std::vector<uint8_t>& runner,
                const std::string& archivePath, const std::string& output, bool checkKey) {
  std::vector<uint8_t> archive, patch;
  if (!ReadRegularFile(archivePath, archive)) return Fail(Printable(archivePath) + ": cannot be read");
  std::string error;
  if (!vwriter::BundleRunner(runner, archive, patch, error)) {
    return Fail(Printable(error.find("runner") != std::string::npos ? runnerPath : archivePath) +
                ": " + error);
  }
  archive = std::vector<uint8_t>();
  if (checkKey) {
    const std::string keyProblem = RunnerKeyProblem(runner, archivePath);
    if (!keyProblem.empty()) fprintf(stderr, "vlm: warning: %s\n", keyProblem.c_str());
  }
  PatchBytes source = {&patch, false};
  if (!VFileReplaceFile(WindowsFormPath(output).c_str(), NextBytes, &source, nullptr)) {
    return Fail(Printable(output) + ": " + ErrorText(GetLastError()));
  }
  std::error_code ignored;
  fs::permissions(output, fs::status(runnerPath, ignored).permissions(), ignored);
  return 0;
}

Command AddBundleCommand(CLI::App& parent) {
  auto options = std::make_shared<BundleOptions>();
  CLI::App* app = parent.add_subcommand("bundle", "Append an archive to the patch runner");
  app->add_option("runner", options->runner, "The runner program (vpatch)")->required();
  app->add_option("archive", options->archive, "The archive to append")->required();
  app->add_option("-o,--output", options->output, "The patch to write")->required();
  return Command{app, [options] { return RunBundle(*options); }};
}
