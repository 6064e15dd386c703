// vlm list, check and extract, run in this process on untrusted host-file
// bytes (up to the test's -max_len, 1 MB, so that large tables and name lists
// are fuzzed too), extracting into a work folder whose output folder holds a
// link to a folder outside it and a link to a file outside it. A crash, a leak, any
// fatal report (vlm reads through the checked path, so no archive bytes may
// reach one), a write outside the output folder, a link followed or
// replaced, or a temporary file left behind is a finding.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "file/file.h"
#include "file/temporary_name.h"
#include "fuzz_files.h"
#include "vlm_names.h"

namespace {

// Standard error as it was before libFuzzer sent vlm's to /dev/null: where
// findings are told.
FILE* gReport = stderr;

[[noreturn]] void Finding(const std::string& what) {
  fprintf(gReport, "finding: %s\n", what.c_str());
  fflush(gReport);
  abort();
}

}  // namespace

BOOL VErrDisplayError(uint32_t code, const char* name, int32_t line, const char*, BOOL, uint32_t) {
  char text[512];
  snprintf(text, sizeof text, "fatal report 0x%08X for %s (line %d)", code,
           name != nullptr ? name : "-", line);
  Finding(text);
}

namespace {

namespace fs = std::filesystem;

const char kStem[] = "fuzz_vlm";

// Sectors above this size make a packed sector's unpacking (with its
// scratch buffer of a sector) too slow to fuzz.
constexpr uint32_t kLargestSector = 1u << 20;

// The work folder: memory-backed when the system has one, since every
// extracted file is flushed to its disk.
const fs::path& Work() {
  static const fs::path work = [] {
    fs::path folder = vfuzz::ProcessPath(kStem, "");
    std::error_code code;
    fs::remove_all(folder, code);
    return folder;
  }();
  return work;
}

fs::path Out() { return Work() / "out"; }
fs::path Outside() { return Work() / "outside"; }

std::string Contents(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The work folder as each run starts: out/ with the two links, outside/
// with the victim.
void Prepare() {
  std::error_code code;
  if (!fs::exists(Outside() / vfuzzvlm::kVictim, code)) {
    fs::create_directories(Outside());
    std::ofstream(Outside() / vfuzzvlm::kVictim, std::ios::binary) << vfuzzvlm::kVictimText;
    fs::create_directories(Out());
    fs::create_directory_symlink(Outside(), Out() / vfuzzvlm::kFolderLink);
    fs::create_symlink(Outside() / vfuzzvlm::kVictim, Out() / vfuzzvlm::kFileLink);
  }
}

// Checks that the run kept to the output folder, and empties it again but
// for the links.
void CheckAndClean() {
  std::error_code code;
  for (const fs::directory_entry& entry : fs::directory_iterator(Work())) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "outside") Finding("written beside the output folder: " + name);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(Outside())) {
    if (entry.path().filename() != vfuzzvlm::kVictim) {
      Finding("written outside the output folder: " + entry.path().string());
    }
  }
  if (fs::is_symlink(Outside() / vfuzzvlm::kVictim) ||
      Contents(Outside() / vfuzzvlm::kVictim) != vfuzzvlm::kVictimText) {
    Finding("the file behind a link was changed");
  }
  for (const char* link : {vfuzzvlm::kFolderLink, vfuzzvlm::kFileLink}) {
    if (!fs::is_symlink(Out() / link)) Finding(std::string("the link ") + link + " was replaced");
  }
  for (fs::recursive_directory_iterator it(Out()), end; it != end; ++it) {
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (IsTemporaryName(it->path().filename().c_str())) {
      Finding("a temporary file was left: " + it->path().string());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(Out())) {
    const std::string name = entry.path().filename().string();
    if (name != vfuzzvlm::kFolderLink && name != vfuzzvlm::kFileLink)
      fs::remove_all(entry.path(), code);
  }
}

// Adds the flag unless the command line gives it.
void AddFlag(std::vector<char*>& arguments, const char* flag) {
  const size_t length = strchr(flag, '=') - flag + 1;
  for (char* argument : arguments) {
    if (argument != nullptr && strncmp(argument, flag, length) == 0) return;
  }
  arguments.insert(arguments.end() - 1, const_cast<char*>(flag));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // vlm's own output (a line per damaged file) kept off the terminal;
  // libFuzzer keeps its own and the sanitizers' reports.
  const int saved = dup(STDERR_FILENO);
  if (saved >= 0) gReport = fdopen(saved, "w");
  if (gReport == nullptr) gReport = stderr;
  // The work folder goes at a normal end; after a finding it is kept, to be
  // looked at.
  Work();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(Work(), ignored);
  });
  static std::vector<char*> arguments(*argv, *argv + *argc + 1);
  AddFlag(arguments, "-close_fd_mask=3");
  *argc = static_cast<int>(arguments.size() - 1);
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vfuzz::WriteHost(kStem, data, size)) abort();
  const std::string& host = vfuzz::HostPath(kStem);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(host.c_str(), 0, 0, &archive)) return 0;
  const uint32_t sectorSize = ArchiveFromHandle(archive)->sectorSize;
  VFileCloseArchive(archive);
  if (sectorSize > kLargestSector) return 0;

  Prepare();
  RunVlm({"list", host});
  RunVlm({"check", host});
  RunVlm({"extract", "-q", host, "-o", Out().string()});
  CheckAndClean();
  return 0;
}
