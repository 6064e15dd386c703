// Host-file bytes -> open the archive, look up and open a few names in it
// and through the archive list, close everything. Any read outside a table
// or buffer, leak or crash is a finding.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fuzz_files.h"
#include "vapi.h"

namespace {

const char kStem[] = "fuzz_archive_open";

// The names the seeds are written with, and some that are in no seed.
const char* const kNames[] = {"(contents)", "readme.txt", "data\\big.bin", "DATA\\BIG.BIN",
                              "variant.txt", "gone.txt",  "absent.txt",   "packed.bin",
                              "empty",       "missing"};

void OpenAndClose(HANDLE archive, const char* name, uint32_t flags) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name, flags, &file)) return;
  if ((flags & OPEN_RAW_HANDLE) != 0) {
    CloseHandle(file);
    return;
  }
  uint32_t high = 0;
  VFileGetFileSize(file, &high);
  VFileCloseFile(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vfuzz::WriteHost(kStem, data, size)) abort();
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &archive)) return 0;
  for (const char* name : kNames) {
    OpenAndClose(archive, name, 0);
    OpenAndClose(archive, name, OPEN_RAW_HANDLE);
    OpenAndClose(nullptr, name, 0);
  }
  // A file kept open across the archive's close.
  HANDLE kept = nullptr;
  const BOOL haveKept = VFileOpenFile(nullptr, "readme.txt", 0, &kept);
  VFileCloseArchive(archive);
  if (haveKept) VFileCloseFile(kept);
  return 0;
}
