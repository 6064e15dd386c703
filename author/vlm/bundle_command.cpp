// vlm bundle RUNNER ARCHIVE -o PATCH: the runner with the archive appended
// (see author/writer/bundle.h). PATCH gets the runner's permissions, so a
// native runner stays a program; it is written whole to a temporary file
// beside it and only then takes its place, so a failure leaves what was
// there.
//
// Neither input is held whole: the runner is read once for the checks (and
// its keys), then runner and archive are read again in pieces of
// kBundlePiece into the temporary file, the runner checked again as it
// passes; an input that changes in between fails the bundle.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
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

// A regular file open for reading, and its size.
struct InputFile {
  std::ifstream stream;
  uint64_t size = 0;
};

bool OpenInput(const std::string& path, InputFile& file) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  file.stream.open(path, std::ios::binary);
  if (!file.stream) return false;
  file.size = fs::file_size(path, error);
  return !error;
}

// Reads the next `count` bytes of `file`, every one of them.
bool ReadExactly(InputFile& file, uint8_t* into, size_t count) {
  file.stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<size_t>(file.stream.gcount()) == count;
}

// Whether `file` has been read to its end, no byte beyond its size.
bool AtEnd(InputFile& file) {
  return file.stream.peek() == std::ifstream::traits_type::eof();
}

// Hands VFileReplaceFile the patch piece by piece: the runner (checked again
// by `check`, begun on both sizes), the padding, the archive.
struct PatchSource {
  InputFile* runner;
  InputFile* archive;
  vwriter::BundleCheck check;
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t handed = 0;  // the patch's bytes handed so far
  std::string error;    // why the source failed, for the message
  const InputFile* failed = nullptr;  // the input it names
};

BOOL Refuse(PatchSource* source, const InputFile* input, const std::string& why) {
  source->failed = input;
  source->error = why;
  SetLastError(ERROR_READ_FAULT);
  return FALSE;
}

BOOL NextPiece(void* context, const uint8_t** bytes, uint32_t* count) {
  PatchSource* source = static_cast<PatchSource*>(context);
  const uint64_t runnerSize = source->runner->size;
  const uint64_t start = source->check.ArchiveStart();
  const uint64_t at = source->handed;
  uint8_t* buffer = source->buffer.get();
  uint64_t piece = 0;
  if (at < runnerSize) {
    piece = runnerSize - at < kBundlePiece ? runnerSize - at : kBundlePiece;
    if (!ReadExactly(*source->runner, buffer, static_cast<size_t>(piece))) {
      return Refuse(source, source->runner, "changed while it was read");
    }
    source->check.AddRunner(buffer, static_cast<size_t>(piece));
    if (at + piece == runnerSize) {
      std::string why;
      if (!AtEnd(*source->runner)) return Refuse(source, source->runner, "changed while it was read");
      if (!source->check.End(why)) return Refuse(source, source->runner, why);
    }
  } else if (at < start) {
    piece = start - at;
    memset(buffer, 0, static_cast<size_t>(piece));
  } else if (at < source->check.PatchSize()) {
    const uint64_t left = source->check.PatchSize() - at;
    piece = left < kBundlePiece ? left : kBundlePiece;
    if (!ReadExactly(*source->archive, buffer, static_cast<size_t>(piece)) ||
        (piece == left && !AtEnd(*source->archive))) {
      return Refuse(source, source->archive, "changed while it was read");
    }
  }
  source->handed += piece;
  *bytes = buffer;
  *count = static_cast<uint32_t>(piece);
  return TRUE;
}

int RunBundle(const BundleOptions& options) {
  const std::string clash = OutputClash(options.output, {options.runner, options.archive}, {});
  if (!clash.empty()) return Fail(clash);
  return WriteBundle(options.runner, options.archive, options.output, true);
}

}  // namespace

bool ReadInPieces(const std::string& path,
                  const std::function<void(const uint8_t* bytes, size_t count)>& piece) {
  InputFile file;
  if (!OpenInput(path, file)) return false;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBundlePiece]);
  for (uint64_t left = file.size; left > 0;) {
    const size_t count = static_cast<size_t>(left < kBundlePiece ? left : kBundlePiece);
    if (!ReadExactly(file, buffer.get(), count)) return false;
    piece(buffer.get(), count);
    left -= count;
  }
  return AtEnd(file);
}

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

int WriteBundle(const std::string& runnerPath, const std::string& archivePath,
                const std::string& output, bool checkKey) {
  InputFile runner, archive;
  if (!OpenInput(runnerPath, runner)) return Fail(Printable(runnerPath) + ": cannot be read");
  if (!OpenInput(archivePath, archive)) return Fail(Printable(archivePath) + ": cannot be read");
  uint8_t head[vformat::kHeaderSize] = {};
  const size_t headBytes =
      static_cast<size_t>(archive.size < sizeof head ? archive.size : sizeof head);
  if (!ReadExactly(archive, head, headBytes)) {
    return Fail(Printable(archivePath) + ": cannot be read");
  }
  const auto refused = [&](const std::string& error) {
    return Fail(Printable(error.rfind("the runner", 0) == 0 ? runnerPath : archivePath) +
                ": " + error);
  };
  std::string error;
  PatchSource source;
  if (!source.check.Begin(runner.size, archive.size, head, headBytes, error)) return refused(error);

  // The first reading of the runner: its checks, and its keys.
  vwriter::BundleCheck first = source.check;
  KeyBlobScan keys;
  if (!ReadInPieces(runnerPath, [&](const uint8_t* bytes, size_t count) {
        first.AddRunner(bytes, count);
        keys.Add(bytes, count);
      })) {
    return Fail(Printable(runnerPath) + ": cannot be read");
  }
  if (!first.End(error)) return refused(error);
  if (checkKey) {
    const std::string keyProblem = RunnerKeyProblem(keys.Finish(), archivePath);
    if (!keyProblem.empty()) fprintf(stderr, "vlm: warning: %s\n", keyProblem.c_str());
  }

  archive.stream.seekg(0);
  source.runner = &runner;
  source.archive = &archive;
  source.buffer.reset(new uint8_t[kBundlePiece]);
  uint32_t step = 0;
  if (!VFileReplaceFile(WindowsFormPath(output).c_str(), NextPiece, &source, &step)) {
    if (step == VREPLACE_SOURCE) {
      return Fail(Printable(source.failed == &runner ? runnerPath : archivePath) + ": " +
                  source.error);
    }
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
