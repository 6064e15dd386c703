// vlm create ARCHIVE FILE|DIR...: packs files into a new archive. A file is
// stored under its own name; the files under a folder under their paths
// relative to that folder, with '\' between the parts, in sorted order so
// that the same tree always gives the same archive.
//
// How each file is packed: the first --pack PATTERN=PACKING whose pattern
// matches the file's archive name, else --compress or --implode for every
// file, else stored. PACKING is
//   stored                                  plain sectors
//   imploded[:binary|:text][:1024|2048|4096] the implode method: each sector
//                                           one implode stream, with that
//                                           literal mode and dictionary
//                                           (binary and 4096 by default)
//   METHOD[+METHOD...]                      the multi-method scheme with
//                                           these methods: huffman, implode,
//                                           adpcm-mono, adpcm-stereo, each at
//                                           most once and not both adpcm ones
// Patterns match the whole name without regard to the case of a-z: '*' any
// run of characters ('\' included), '?' any one.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "archive_signer.h"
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
  std::vector<std::string> pack;
  std::string signKey;
};

// One --pack rule: files whose name matches `pattern` get `packer` (null:
// stored).
struct PackRule {
  std::string pattern;
  const vwriter::SectorPacker* packer;
};

// The method byte of --compress's names; false with `error` for others and
// for sets that mean nothing: a method twice, or both sound methods (a
// sound has one channel or two, and the packer would quietly pick one).
bool MethodBits(const std::vector<std::string>& names, uint8_t& bits, std::string& error) {
  bits = 0;
  for (const std::string& name : names) {
    uint8_t bit = 0;
    if (name == "huffman") bit = VCOMP_HUFFMAN;
    else if (name == "implode") bit = VCOMP_IMPLODE;
    else if (name == "adpcm-mono") bit = VCOMP_ADPCM_MONO;
    else if (name == "adpcm-stereo") bit = VCOMP_ADPCM_STEREO;
    else {
      error = (name.empty() ? std::string("an empty packing method name")
                            : "unknown packing method " + name) +
              " (huffman, implode, adpcm-mono, adpcm-stereo)";
      return false;
    }
    if ((bits & bit) != 0) {
      error = "the packing method " + name + " is named twice";
      return false;
    }
    bits |= bit;
  }
  if ((bits & VCOMP_ADPCM_MONO) != 0 && (bits & VCOMP_ADPCM_STEREO) != 0) {
    error = "adpcm-mono and adpcm-stereo exclude each other: a sound has one channel or two";
    return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `name` matches the pattern ('*' any run, '?' any one character).
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last '*' seen, and where its run ends
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || Fold(*pattern) == Fold(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// The packer of a PACKING text (see the top of the file), kept in `packers`;
// null for stored. False with `error` for a text that names no packing.
bool ParsePacking(const std::string& text, std::deque<vwriter::SectorPacker>& packers,
                  const vwriter::SectorPacker** packer, std::string& error) {
  *packer = nullptr;
  if (text == "stored") return true;
  const std::vector<std::string> parts = Split(text, ':');
  if (parts[0] == "imploded") {
    vencode::ImplodeOptions options;
    bool literals = false;    // a literal mode was given
    bool dictionary = false;  // a dictionary size was given
    for (size_t i = 1; i < parts.size(); ++i) {
      bool& given = parts[i] == "binary" || parts[i] == "text" ? literals : dictionary;
      if (parts[i] == "binary") options.literals = 0;
      else if (parts[i] == "text") options.literals = 1;
      else if (parts[i] == "1024") options.dictionaryBits = 4;
      else if (parts[i] == "2048") options.dictionaryBits = 5;
      else if (parts[i] == "4096") options.dictionaryBits = 6;
      else {
        error = "unknown implode option " + parts[i] + " (binary, text, 1024, 2048, 4096)";
        return false;
      }
      if (given) {
        error = &given == &literals ? "give one literal mode (binary or text)"
                                    : "give one dictionary size (1024, 2048 or 4096)";
        return false;
      }
      given = true;
    }
    packers.push_back(vwriter::ImplodePacker(options));
    *packer = &packers.back();
    return true;
  }
  uint8_t methods = 0;
  if (parts.size() != 1 || !MethodBits(Split(text, '+'), methods, error)) {
    if (error.empty()) error = "unknown packing " + text;
    error += "; a packing is stored, imploded[:text|binary][:1024|2048|4096] or METHOD+METHOD...";
    return false;
  }
  packers.push_back(vwriter::MultiMethodPacker(methods));
  *packer = &packers.back();
  return true;
}

// The --pack rules, in their order, then the rule for every file that
// --compress or --implode gives.
bool PackRules(const CreateOptions& options, std::deque<vwriter::SectorPacker>& packers,
               std::vector<PackRule>& rules, std::string& error) {
  for (const std::string& rule : options.pack) {
    const size_t equals = rule.rfind('=');
    if (equals == std::string::npos || equals == 0) {
      error = "--pack " + rule + ": give PATTERN=PACKING";
      return false;
    }
    const vwriter::SectorPacker* packer = nullptr;
    if (!ParsePacking(rule.substr(equals + 1), packers, &packer, error)) {
      error = "--pack " + rule + ": " + error;
      return false;
    }
    rules.push_back(PackRule{rule.substr(0, equals), packer});
  }
  if (options.implode && !options.compress.empty()) {
    error = "--implode and --compress exclude each other";
    return false;
  }
  if (options.implode) {
    packers.push_back(vwriter::ImplodePacker());
    rules.push_back(PackRule{"*", &packers.back()});
  } else if (!options.compress.empty()) {
    uint8_t methods = 0;
    if (!MethodBits(options.compress, methods, error)) return false;
    packers.push_back(vwriter::MultiMethodPacker(methods));
    rules.push_back(PackRule{"*", &packers.back()});
  }
  return true;
}

const vwriter::SectorPacker* PackerFor(const std::string& name, const std::vector<PackRule>& rules) {
  for (const PackRule& rule : rules) {
    if (Matches(rule.pattern.c_str(), name.c_str())) return rule.packer;
  }
  return nullptr;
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
             const std::vector<PackRule>& rules, std::vector<vwriter::ArchiveFile>& files,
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
    file.options.packer = PackerFor(name, rules);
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
  std::deque<vwriter::SectorPacker> packers;  // stable addresses for the rules
  std::vector<PackRule> rules;
  if (!PackRules(options, packers, rules, error)) return Fail(error);
  std::vector<vwriter::ArchiveFile> files;
  for (const std::string& input : options.inputs) {
    if (!Collect(input, options, rules, files, error)) return Fail(error);
  }
  vsign::Key key;
  if (!options.signKey.empty()) {
    key = vsign::LoadPrivateKey(options.signKey, error);
    if (key == nullptr) return Fail(error);
    writerOptions.signatureSize = vsign::SignatureEntrySize(key.get());
  }
  if (!vwriter::WriteArchiveFile(options.archive, files, writerOptions, error)) {
    return Fail(options.archive + ": " + error);
  }
  vsign::Signed how = vsign::Signed::kInPlace;
  if (key != nullptr && !SignArchiveAt(options.archive, key.get(), &how, error)) {
    remove(options.archive.c_str());  // an unsigned archive is not what was asked for
    return Fail(error);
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
  app->add_option("--pack", options->pack,
                  "PATTERN=PACKING for the files whose names match (first match wins): stored, "
                  "imploded[:text|binary][:1024|2048|4096], or METHOD+METHOD... of huffman, "
                  "implode, adpcm-mono, adpcm-stereo; e.g. --pack '*.wav=adpcm-stereo'")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app->add_flag("--trailer", options->trailer, "End the host file with 24 bytes after the archive");
  app->add_option("--sign", options->signKey,
                  "Sign the archive with this private key (NAME.key from vlm keygen)");
  return Command{app, [options] { return RunCreate(*options); }};
}
