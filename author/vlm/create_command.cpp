// vlm create ARCHIVE FILE|DIR...: packs files into a new archive. A file is
// stored under its own name; the files under a folder under their paths
// relative to that folder, with '\' between the parts, in sorted order so
// that the same tree always gives the same archive. How each file is packed
// is told in pack_rules.h. The data of a stored file of 64 KB and more
// starts at a multiple of 4096 bytes in the archive's file (so that a read
// of it copies from aligned places) unless --no-align.
//
// The archive is streamed: each file is read when its turn comes, a piece at
// a time, and the archive goes to a temporary file that takes the archive's
// place only once it is whole (archive_output.h). A long create shows a
// progress bar on a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>

#include "archive_output.h"
#include "archive_signer.h"
#include "archive_writer.h"
#include "commands.h"
#include "comp/comp.h"
#include "pack_rules.h"
#include "progress.h"

namespace {

namespace fs = std::filesystem;

struct CreateOptions {
  std::string archive;
  std::vector<std::string> inputs;
  uint32_t sectorShift = 3;
  uint32_t hashTableSize = 0;
  bool encrypt = false;
  bool fixKey = false;
  bool noNameList = false;
  std::string prefix;
  bool trailer = false;
  std::vector<std::string> compress;
  bool implode = false;
  std::vector<std::string> pack;
  std::string signKey;
  bool quiet = false;
  bool noAlign = false;
};

// The files of the archive, in order, and where each one's bytes are.
struct Inputs {
  std::vector<vwriter::ArchiveEntry> entries;
  std::vector<std::string> paths;
  uint64_t total = 0;  // bytes, for the progress bar
};

// The archive that the create replaces, when it exists: an input that is
// this very file is left out, or each create would store the one before it.
struct OutputFile {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Adds the file or the files under the folder; false with `error` set.
bool Collect(const std::string& input, const CreateOptions& options,
             const std::vector<PackRule>& rules, const OutputFile& output, Inputs& inputs,
             std::string& error) {
  std::error_code code;
  const fs::path root(input);
  std::vector<std::pair<std::string, fs::path>> found;
  if (fs::is_directory(root, code)) {
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
      if (it->is_regular_file(code)) {
        // The name is the path below the folder as walked: a file that is a
        // link is stored under its own name, with its target's bytes.
        found.emplace_back(ArchiveName(it->path().lexically_relative(root)), it->path());
      }
    }
    if (code) {
      error = input + ": " + code.message();
      return false;
    }
    std::sort(found.begin(), found.end());
  } else if (fs::is_regular_file(root, code)) {
    found.emplace_back(root.filename().string(), root);
  } else {
    error = input + ": no such file or folder";
    return false;
  }
  for (const auto& [name, path] : found) {
    // Only the size now: the bytes are read when the file's turn comes.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      error = path.string() + ": cannot be read";
      return false;
    }
    if (output.exists && info.st_dev == output.device && info.st_ino == output.inode) {
      fprintf(stderr, "vlm: skipped %s: it is the archive being written\n", Printable(path.string()).c_str());
      continue;
    }
    vwriter::ArchiveEntry entry;
    entry.name = name;
    entry.size = static_cast<uint64_t>(info.st_size);
    entry.options.encrypt = options.encrypt || options.fixKey;
    entry.options.fixKey = options.fixKey;
    entry.options.packer = PackerFor(name, rules);
    inputs.total += entry.size;
    inputs.entries.push_back(std::move(entry));
    inputs.paths.push_back(path.string());
  }
  return true;
}

int RunCreate(const CreateOptions& options) {
  vwriter::WriterOptions writerOptions;
  writerOptions.sectorShift = options.sectorShift;
  writerOptions.hashTableCount = options.hashTableSize;
  writerOptions.nameList = !options.noNameList;
  writerOptions.trailingBytes = options.trailer ? 24 : 0;
  writerOptions.largeFileAlignment = options.noAlign ? 0 : vwriter::kDefaultFileAlignment;
  // The prefix is read when the archive is written, a piece at a time, to
  // the size it has now.
  if (!options.prefix.empty()) {
    struct stat prefixInfo;
    if (stat(options.prefix.c_str(), &prefixInfo) != 0 || !S_ISREG(prefixInfo.st_mode) ||
        access(options.prefix.c_str(), R_OK) != 0) {
      return Fail(options.prefix + ": cannot be read");
    }
    writerOptions.sourcePrefixSize = static_cast<uint64_t>(prefixInfo.st_size);
  }
  std::string error;
  std::deque<vwriter::SectorPacker> packers;  // stable addresses for the rules
  std::vector<PackRule> rules;
  if (!MakePackRules(options.pack, options.implode, options.compress, packers, rules, error)) {
    return Fail(error);
  }
  OutputFile output;
  struct stat outputInfo;
  if (stat(options.archive.c_str(), &outputInfo) == 0) {
    output = OutputFile{true, outputInfo.st_dev, outputInfo.st_ino};
  }
  Inputs inputs;
  for (const std::string& input : options.inputs) {
    if (!Collect(input, options, rules, output, inputs, error)) return Fail(error);
  }
  vsign::Key key;
  if (!options.signKey.empty()) {
    key = LoadSigningKey(options.signKey, error);
    if (key == nullptr) return Fail(error);
    writerOptions.signatureSize = vsign::SignatureEntrySize(key.get());
  }
  if (!vwriter::CanWriteArchive(inputs.entries, writerOptions, error)) {
    return Fail(options.archive + ": " + error);
  }
  Progress progress(!options.quiet, inputs.total);
  const bool written = WriteArchiveOutput(options.archive, inputs.entries, inputs.paths,
                                          options.prefix, writerOptions, key.get(), progress,
                                          error);
  progress.Clear();
  return written ? 0 : Fail(error);
}

}  // namespace

Command AddCreateCommand(CLI::App& parent) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* app = parent.add_subcommand("create", "Build an archive from files and folders");
  app->add_option("archive", options->archive, "The archive to write")->required();
  app->add_option("inputs", options->inputs, "Files and folders to store")->required();
  app->add_option("--sector-shift", options->sectorShift,
                  "Sector size 512 << SHIFT (0 to " +
                      std::to_string(vwriter::kRunnerSectorShiftLimit) +
                      ", default 3: 4096 bytes)")
      ->check([](const std::string& text) {
        char* end = nullptr;
        const unsigned long shift = strtoul(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0') return std::string();  // the type's own check
        return vwriter::RunnerSectorShiftProblem(shift > 0xFFFFFFFFul ? 0xFFFFFFFFu
                                                                     : static_cast<uint32_t>(shift));
      });
  app->add_option("--hash-table-size", options->hashTableSize,
                  "Slots of the hash table, rounded up to a power of two (default: fit)");
  app->add_flag("--encrypt", options->encrypt, "Encipher every file");
  app->add_flag("--fix-key", options->fixKey,
                "Encipher every file with keys adjusted by place and size");
  app->add_flag("--no-name-list", options->noNameList,
                "Store no list of the names (vlm list then needs --names)");
  app->add_option("--prefix", options->prefix,
                  "Put the archive after this file's bytes (padded to 512)");
  app->add_option("--compress", options->compress,
                  "Pack every sector with these methods (METHOD[:LEVEL],...): " + MethodNames())
      ->delimiter(',');
  app->add_flag("--implode", options->implode, "Implode every sector");
  app->add_option("--pack", options->pack,
                  "PATTERN=PACKING for the files whose names match (first match wins): stored, "
                  "imploded[:text|binary][:1024|2048|4096], or METHOD[:LEVEL]+METHOD... of " +
                      MethodNames() + "; e.g. --pack '*.wav=" +
                      CompSoundMethodOf(kCompSoundBits)->name + "' --pack '*=zstd:19'")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app->add_flag("--trailer", options->trailer, "End the host file with 24 bytes after the archive");
  app->add_option("--sign", options->signKey,
                  "Sign the archive with this private key (NAME.key from vlm keygen)");
  app->add_flag("-q,--quiet", options->quiet, "Show no progress bar");
  app->add_flag("--no-align", options->noAlign,
                "Pack every file's data right after the one before (by default the data of "
                "stored files of 64 KB and more starts at a multiple of 4096 bytes)");
  return Command{app, [options] { return RunCreate(*options); }};
}
