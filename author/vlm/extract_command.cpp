// vlm extract ARCHIVE [NAME...] -o DIR: writes the named files, or every
// file of the archive's stored list of names, under DIR, the '\' in a name
// making folders. Each file is read with VFileReadFile, so what comes out is
// what the library delivers. A file that cannot be extracted is reported and
// counted, and the others go on; the exit code is 0 only when all came out.
//
// Names come from the archive, so they are not trusted as paths: a name
// that is absolute, has an empty, "." or ".." part, or holds '/' or ':' is
// refused rather than written outside DIR.
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "file/file.h"
#include "file/format.h"

namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
  std::string archive;
  std::vector<std::string> names;
  std::string output;
  std::string nameFile;
  bool quiet = false;
};

constexpr uint32_t kChunk = 1u << 20;          // bytes per read and write
constexpr uint64_t kLargeArchive = 8u << 20;   // from here on a terminal gets a progress bar
constexpr int kBarWidth = 40;

// The path of `name` under `root`, or false with `error` for a name that
// would leave it.
bool SafePath(const std::string& name, const fs::path& root, fs::path& path, std::string& error) {
  if (name.find_first_of("/:") != std::string::npos) {
    error = "the name holds '/' or ':'; not extracted";
    return false;
  }
  path = root;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('\\', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") {
      error = "the name has an empty, '.' or '..' part; not extracted";
      return false;
    }
    path /= part;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

class Progress {
 public:
  Progress(bool shown, uint64_t total) : shown_(shown), total_(total) {}
  void Add(uint64_t bytes) {
    done_ += bytes;
    if (!shown_ || total_ == 0) return;
    const int filled = static_cast<int>(done_ * kBarWidth / total_);
    const int percent = static_cast<int>(done_ * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
            kBarWidth - filled, "", percent);
    fflush(stderr);
  }
  // Clears the bar before a line of text, and at the end.
  void Clear() {
    if (!shown_ || percent_ < 0) return;
    fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    percent_ = -1;
  }

 private:
  bool shown_;
  uint64_t total_;
  uint64_t done_ = 0;
  int percent_ = -1;
};

// Extracts one file; false with `error` set.
bool ExtractOne(HANDLE archive, const std::string& name, const fs::path& root, Progress& progress,
                std::vector<uint8_t>& buffer, std::string& error) {
  fs::path path;
  if (!SafePath(name, root, path, error)) return false;
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name.c_str(), 0, &file)) {
    error = ErrorText(GetLastError());
    return false;
  }
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  FILE* out = fopen(path.string().c_str(), "wb");
  if (out == nullptr) {
    VFileCloseFile(file);
    error = "cannot create " + path.string();
    return false;
  }
  const uint32_t size = VFileGetFileSize(file, nullptr);
  bool ok = true;
  for (uint32_t done = 0; ok && done < size;) {
    const uint32_t want = size - done < kChunk ? size - done : kChunk;
    uint32_t got = 0;
    const BOOL read = VFileReadFile(file, buffer.data(), want, &got, nullptr);
    if (got != 0 && fwrite(buffer.data(), 1, got, out) != got) {
      error = "cannot write " + path.string();
      ok = false;
    } else if (!read) {
      error = "the stored data is damaged (" + std::to_string(done + got) + " of " +
              std::to_string(size) + " bytes read)";
      ok = false;
    }
    done += got;
    progress.Add(got);
  }
  VFileCloseFile(file);
  if (fclose(out) != 0 && ok) {
    error = "cannot write " + path.string();
    ok = false;
  }
  if (!ok) fs::remove(path, code);  // no half file is left behind
  return ok;
}

// The unpacked size the archive records for `name`, 0 when it has none.
uint64_t RecordedSize(HANDLE handle, const std::string& name) {
  const ARCHIVEREC* archive = ArchiveFromHandle(handle);
  const uint32_t slot = FindHashEntry(archive, name.c_str());
  if (slot == kNoSlot) return 0;
  const uint32_t index = archive->hashTable[slot].blockIndex;
  return index < archive->header->blockTableCount ? archive->blockTable[index].fileSize : 0;
}

int RunExtract(const ExtractOptions& options) {
  HANDLE archive = OpenArchiveOrFail(options.archive);
  if (archive == nullptr) return 1;
  std::vector<std::string> names = options.names;
  std::string error;
  if (names.empty() && !options.nameFile.empty()) {
    FILE* stream = fopen(options.nameFile.c_str(), "rb");
    if (stream == nullptr) {
      VFileCloseArchive(archive);
      return Fail(options.nameFile + ": cannot be read");
    }
    std::string text;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, stream)) > 0;) text.append(block, n);
    fclose(stream);
    AddNames(text, names);
  } else if (names.empty()) {
    if (!StoredNames(archive, names, error)) {
      VFileCloseArchive(archive);
      return Fail(options.archive + ": " + error + " or name the files");
    }
  }

  uint64_t total = 0;
  for (const std::string& name : names) total += RecordedSize(archive, name);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) && total >= kLargeArchive, total);
  std::vector<uint8_t> buffer(kChunk);
  const fs::path root(options.output);
  uint32_t extracted = 0;
  uint32_t failed = 0;
  for (const std::string& name : names) {
    if (ExtractOne(archive, name, root, progress, buffer, error)) {
      ++extracted;
      continue;
    }
    ++failed;
    progress.Clear();
    fprintf(stderr, "vlm: %s: %s\n", name.c_str(), error.c_str());
  }
  progress.Clear();
  VFileCloseArchive(archive);
  if (!options.quiet) {
    printf("%u extracted, %u failed\n", extracted, failed);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

Command AddExtractCommand(CLI::App& parent) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* app = parent.add_subcommand(
      "extract", "Write the files of an archive (all of its stored list, or the named ones) to a folder");
  app->add_option("archive", options->archive, "The archive to read")->required();
  app->add_option("names", options->names, "Names of the files to extract (default: all)");
  app->add_option("-o,--output", options->output, "The folder to write into")->required();
  app->add_option("--names", options->nameFile, "A file of names to extract, one per line");
  app->add_flag("-q,--quiet", options->quiet, "Print nothing but errors");
  return Command{app, [options] { return RunExtract(*options); }};
}
