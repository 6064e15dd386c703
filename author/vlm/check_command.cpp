// vlm check ARCHIVE [NAME...]: reads every file (of the stored list of
// names, a --names file, or the names given) through the checked path and
// lists each damaged sector: its file, its index and place, what is wrong.
// A sector that is damaged is passed over and the file read on from the
// next one; an entry that cannot be read at all is one line. With --pub
// NAME.pub the signature is checked first, as vlm verify does, and one that
// is missing or does not match is a fault of the "(signature)" entry;
// without it, a signature the archive carries is noted as not checked. The
// exit code is 0 only when everything read whole (and the signature held).
#include <stdio.h>

#include <memory>

#include "commands.h"
#include "file/file.h"  // the checked read: ReadFileChecked, SectorFault

namespace {

struct CheckOptions {
  std::string archive;
  std::vector<std::string> names;
  std::string nameFile;
  std::string publicKey;
};

// Reads the whole of one file, listing its damaged sectors; their number.
uint32_t CheckFile(HANDLE archive, const std::string& name) {
  const std::string problem = EntryProblem(archive, name);
  if (!problem.empty()) {
    printf("%s\n", problem.c_str());
    return 1;
  }
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name.c_str(), 0, &file)) {
    printf("%s: %s\n", Printable(name).c_str(), ErrorText(GetLastError()).c_str());
    return 1;
  }
  VFileArchiveInfo info{};
  if (!VFileInspectArchive(archive, &info)) {
    printf("%s: %s\n", Printable(name).c_str(), ErrorText(GetLastError()).c_str());
    VFileCloseFile(file);
    return 1;
  }
  const uint32_t size = VFileGetFileSize(file, nullptr);
  const uint32_t sectorSize = info.sectorSize;
  const ReadBuffer buffer = BufferFor(archive, size);
  const uint32_t room = buffer.size;
  uint32_t damaged = 0;
  for (uint32_t position = 0; position < size;) {
    const uint32_t want = size - position < room ? size - position : room;
    uint32_t got = 0;
    SectorFault fault{};
    if (ReadFileChecked(file, position, buffer.bytes.get(), want, &got, &fault)) {
      position += got;
      continue;
    }
    ++damaged;
    if (fault.kind == kSectorSound) {  // the data ended early
      printf("%s: its data ends after %u bytes\n", Printable(name).c_str(), position + got);
      break;
    }
    printf("%s: %s\n", Printable(name).c_str(), SectorFaultText(fault).c_str());
    // A damaged offset table spoils every sector; otherwise the next one.
    if (fault.kind == kSectorTableDamaged || uint64_t{fault.offset} + sectorSize >= size) break;
    position = fault.offset + sectorSize;
  }
  VFileCloseFile(file);
  return damaged;
}

int RunCheck(const CheckOptions& options) {
  std::vector<std::string> names;
  HANDLE archive = OpenArchiveWithNames(options.archive, options.names, options.nameFile, names);
  if (archive == nullptr) return 1;
  uint32_t sectors = 0;
  uint32_t files = 0;
  const std::string signature = SignatureProblem(archive, options.publicKey);
  if (!signature.empty()) {
    printf("%s\n", signature.c_str());
    ++sectors;
    ++files;
  }
  for (const std::string& name : names) {
    const uint32_t damaged = CheckFile(archive, name);
    sectors += damaged;
    files += damaged != 0 ? 1 : 0;
  }
  VFileCloseArchive(archive);
  printf("%zu files read, %u faults in %u files\n", names.size(), sectors, files);
  return sectors == 0 ? 0 : 1;
}

}  // namespace

Command AddCheckCommand(CLI::App& parent) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* app =
      parent.add_subcommand("check", "Read every file of an archive and list each damaged sector");
  app->add_option("archive", options->archive, "The archive to check")->required();
  app->add_option("names", options->names, "Names of the files to read (default: all)");
  app->add_option("--names", options->nameFile, "A file of names to read, one per line");
  app->add_option("--pub", options->publicKey,
                  "Also check the signature with this public key (NAME.pub)");
  return Command{app, [options] { return RunCheck(*options); }};
}
