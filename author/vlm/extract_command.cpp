// vlm extract ARCHIVE [NAME...] -o DIR: writes the named files, or every
// file of the archive's stored list of names, under DIR, the '\' in a name
// making folders. A file that cannot be extracted is reported and counted,
// and the others go on; the exit code is 0 only when all came out.
//
// What is there stays unless a whole new file takes its place: each file is
// read through the checked path (a damaged or short sector fails the file),
// written to a temporary file beside its target and moved into place only
// once every byte is written and on the disk (the library's replacement,
// for paths as long as Linux takes). Before its first write in a folder,
// the command removes the temporary files that a run ended midway (a
// fatal report, a kill) left there (VFileSweepTemporaries). The folders it
// made for a file that then fails go again when they are empty.
//
// Names come from the archive, so they are not trusted as paths: a name
// that is absolute, has an empty, "." or ".." part, or holds '/', ':' or a
// control character is refused; so is one whose path under DIR meets a
// link or something other than a folder or a regular file (see
// output_folder.h).
//
// With --pub NAME.pub the signature is checked first, as vlm verify does: a
// signature that is missing or does not match stops the command before it
// writes anything, unless --ignore-signature. Without it, a signature the
// archive carries is noted as not checked.
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

#include "commands.h"
#include "file/file.h"  // the checked read, ReplaceFileAtPath
#include "output_folder.h"
#include "progress.h"

namespace {

struct ExtractOptions {
  std::string archive;
  std::vector<std::string> names;
  std::string output;
  std::string nameFile;
  bool quiet = false;
  std::string publicKey;
  bool ignoreSignature = false;
};

// The parts of `name` between its '\', or false with `error` for a name
// that would leave the output folder or trouble a terminal.
bool NameParts(const std::string& name, std::vector<std::string>& parts, std::string& error) {
  if (name.find_first_of("/:") != std::string::npos) {
    error = "the name holds '/' or ':'; not extracted";
    return false;
  }
  if (HasControlCharacter(name)) {
    error = "the name holds a control character; not extracted";
    return false;
  }
  parts.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('\\', start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    const std::string& part = parts.back();
    if (part.empty() || part == "." || part == "..") {
      error = "the name has an empty, '.' or '..' part; not extracted";
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The bytes of one file in the archive, run by run, for VFileReplaceFile.
struct FileSource {
  HANDLE file;
  uint32_t size;
  uint32_t done;
  ReadBuffer buffer;
  Progress* progress;
  std::string problem;  // why the source stopped
};

BOOL NextBytes(void* context, const uint8_t** bytes, uint32_t* count) {
  FileSource& source = *static_cast<FileSource*>(context);
  *count = 0;
  if (source.done == source.size) return TRUE;
  const uint32_t room = source.buffer.size;
  const uint32_t want = source.size - source.done < room ? source.size - source.done : room;
  uint32_t got = 0;
  SectorFault fault{};
  if (!ReadFileChecked(source.file, source.done, source.buffer.bytes.get(), want, &got, &fault)) {
    source.problem = fault.kind != kSectorSound
                         ? SectorFaultText(fault)
                         : "its data ends after " + std::to_string(source.done + got) + " of " +
                               std::to_string(source.size) + " bytes";
    return FALSE;
  }
  source.done += got;
  source.progress->Add(got);
  *bytes = source.buffer.bytes.get();
  *count = got;
  return TRUE;
}

// The folders of this run that have been swept, by identity.
using SweptFolders = std::set<std::pair<dev_t, ino_t>>;

// Sweeps `folder` unless this run did already.
void SweepOnce(const FolderDescriptor& folder, SweptFolders& swept) {
  struct stat info;
  if (fstat(folder.get(), &info) != 0 || !swept.insert({info.st_dev, info.st_ino}).second) return;
  // A folder that cannot be read is the write's to report, if it fails.
  VFileSweepTemporaries(PathInFolder(folder, "").c_str(), nullptr);
}

// Extracts one file; false with `error` set to the line to show.
bool ExtractOne(HANDLE archive, const std::string& name, const OutputFolder& output,
                Progress& progress, SweptFolders& swept, std::string& error) {
  std::vector<std::string> parts;
  if (!NameParts(name, parts, error)) {
    error = Printable(name) + ": " + error;
    return false;
  }
  error = PathLengthProblem(output, parts);
  if (!error.empty()) {
    error = Printable(name) + ": " + error;
    return false;
  }
  error = EntryProblem(archive, name);
  if (!error.empty()) return false;
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name.c_str(), 0, &file)) {
    error = Printable(name) + ": " + ErrorText(GetLastError());
    return false;
  }
  FolderDescriptor folder;
  std::vector<MadeFolder> made;
  if (!OpenFolderOf(output, parts, folder, made, error)) {
    VFileCloseFile(file);
    error = Printable(name) + ": " + error;
    return false;
  }
  SweepOnce(folder, swept);
  const uint32_t size = VFileGetFileSize(file, nullptr);
  FileSource source{file, size, 0, BufferFor(archive, size), &progress, ""};
  uint32_t step = 0;
  const BOOL replaced =
      ReplaceFileAtPath(PathInFolder(folder, parts.back()).c_str(), NextBytes, &source, &step);
  const uint32_t code = GetLastError();
  VFileCloseFile(file);
  if (replaced) return true;
  RemoveMadeFolders(folder, parts, made);
  error = step == VREPLACE_SOURCE ? Printable(name) + ": " + source.problem + "; not extracted"
                                 : ReplaceFailure(step, code, ShownPath(output, parts, parts.size()));
  return false;
}

BOOL CopySlot(void* context, const VFileSlotInfo* slot) {
  *static_cast<VFileSlotInfo*>(context) = *slot;
  return TRUE;
}

// The unpacked size the archive records for `name`, 0 when it has none.
uint64_t RecordedSize(HANDLE archive, const std::string& name) {
  VFileSlotInfo slot{};
  if (!VFileInspectName(archive, name.c_str(), 0, CopySlot, &slot)) return 0;
  return slot.hasBlock ? slot.block.fileSize : 0;
}

int RunExtract(const ExtractOptions& options) {
  std::vector<std::string> names;
  HANDLE archive = OpenArchiveWithNames(options.archive, options.names, options.nameFile, names);
  if (archive == nullptr) return 1;
  std::string error = SignatureProblem(archive, options.publicKey);
  if (!error.empty()) {
    if (!options.ignoreSignature) {
      VFileCloseArchive(archive);
      return Fail(error + "; nothing extracted (--ignore-signature extracts all the same)");
    }
    fprintf(stderr, "vlm: warning: %s; extracting all the same\n", error.c_str());
  }
  OutputFolder output;
  if (!OpenOutputFolder(options.output, output, error)) {
    VFileCloseArchive(archive);
    return Fail(error);
  }

  uint64_t total = 0;
  for (const std::string& name : names) total += RecordedSize(archive, name);
  Progress progress(!options.quiet, total);
  uint32_t extracted = 0;
  uint32_t failed = 0;
  SweptFolders swept;
  for (const std::string& name : names) {
    if (ExtractOne(archive, name, output, progress, swept, error)) {
      ++extracted;
      continue;
    }
    ++failed;
    progress.Clear();
    fprintf(stderr, "vlm: %s\n", error.c_str());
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
      "extract",
      "Write the files of an archive (all of its stored list, or the named ones) to a folder");
  app->add_option("archive", options->archive, "The archive to read")->required();
  app->add_option("names", options->names, "Names of the files to extract (default: all)");
  app->add_option("-o,--output", options->output, "The folder to write into")->required();
  app->add_option("--names", options->nameFile, "A file of names to extract, one per line");
  app->add_flag("-q,--quiet", options->quiet, "Print nothing but errors");
  app->add_option("--pub", options->publicKey,
                  "Check the signature with this public key (NAME.pub) before writing");
  app->add_flag("--ignore-signature", options->ignoreSignature,
                "Extract even when the signature checked with --pub is missing or wrong");
  return Command{app, [options] { return RunExtract(*options); }};
}
