// vlm create ARCHIVE FILE|DIR...: packs files into a new archive. A file is
// stored under its own name; the files under a folder under their paths
// relative to that folder, with '\' between the parts, in sorted order so
// that the same tree always gives the same archive.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "archive_writer.h"
#include "sector_packers.h"
#include "commands.h"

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
};

// The method byte of --compress's names; false with `error` for others.
bool MethodBits(const std::vector<std::string>& names, uint8_t& bits, std::string& error) {
  bits = 0;
  for (const std::string& name : names) {
    if (name == "huffman") bits |= VCOMP_HUFFMAN;
    else if (name == "implode") bits |= VCOMP_IMPLODE;
    else if (name == "adpcm-mono") bits |= VCOMP_ADPCM_MONO;
    else if (name == "adpcm-stereo") bits |= VCOMP_ADPCM_STEREO;
    else {
      error = "unknown packing method " + name + " (huffman, implode, adpcm-mono, adpcm-stereo)";
      return false;
    }
  }
  return true;
}

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& data) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  data.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  return !stream.bad();
}

std::string ArchiveName(const fs::path& relative) {
  std::string name;
  for (const fs::path& part : relative) {
    if (!name.empty()) name += '\\';
    name += part.string();
  }
  return name;
}

// Adds the file or the files under the folder; false with `error` set.
bool Collect(const std::string& input, const CreateOptions& options,
             const vwriter::SectorPacker* packer, std::vector<vwriter::ArchiveFile>& files,
             std::string& error) {
  std::error_code code;
  const fs::path root(input);
  std::vector<std::pair<std::string, fs::path>> found;
  if (fs::is_directory(root, code)) {
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
      if (it->is_regular_file(code)) {
        found.emplace_back(ArchiveName(fs::relative(it->path(), root, code)), it->path());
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
    vwriter::ArchiveFile file;
    file.name = name;
    if (!ReadWholeFile(path, file.data)) {
      error = path.string() + ": cannot be read";
      return false;
    }
    file.options.encrypt = options.encrypt || options.fixKey;
    file.options.fixKey = options.fixKey;
    file.options.packer = packer;
    files.push_back(std::move(file));
  }
  return true;
}

int RunCreate(const CreateOptions& options) {
  vwriter::WriterOptions writerOptions;
  writerOptions.sectorShift = options.sectorShift;
  writerOptions.hashTableCount = options.hashTableSize;
  writerOptions.nameList = !options.noNameList;
  writerOptions.trailingBytes = options.trailer ? 24 : 0;
  if (!options.prefix.empty() && !ReadWholeFile(options.prefix, writerOptions.prefix)) {
    return Fail(options.prefix + ": cannot be read");
  }
  std::string error;
  vwriter::SectorPacker packer;
  const vwriter::SectorPacker* packerToUse = nullptr;
  if (options.implode && !options.compress.empty()) {
    return Fail("--implode and --compress exclude each other");
  }
  if (options.implode) {
    packer = vwriter::ImplodePacker();
    packerToUse = &packer;
  } else if (!options.compress.empty()) {
    uint8_t methods = 0;
    if (!MethodBits(options.compress, methods, error)) return Fail(error);
    packer = vwriter::MultiMethodPacker(methods);
    packerToUse = &packer;
  }
  std::vector<vwriter::ArchiveFile> files;
  for (const std::string& input : options.inputs) {
    if (!Collect(input, options, packerToUse, files, error)) return Fail(error);
  }
  if (!vwriter::WriteArchiveFile(options.archive, files, writerOptions, error)) {
    return Fail(options.archive + ": " + error);
  }
  return 0;
}

}  // namespace

Command AddCreateCommand(CLI::App& parent) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* app = parent.add_subcommand("create", "Build an archive from files and folders");
  app->add_option("archive", options->archive, "The archive to write")->required();
  app->add_option("inputs", options->inputs, "Files and folders to store")->required();
  app->add_option("--sector-shift", options->sectorShift,
                  "Sector size 512 << SHIFT (0 to 21, default 3: 4096 bytes)")
      ->check(CLI::Range(0, 21));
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
                  "Pack every sector with these methods: huffman, implode, adpcm-mono, adpcm-stereo")
      ->delimiter(',');
  app->add_flag("--implode", options->implode, "Implode every sector");
  app->add_flag("--trailer", options->trailer, "End the host file with 24 bytes after the archive");
  return Command{app, [options] { return RunCreate(*options); }};
}
