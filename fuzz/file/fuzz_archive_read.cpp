// The whole read path on untrusted host-file bytes: open the archive, open a
// few names, read each with sizes and positions of many kinds, with and
// without an OVERLAPPED record and through the checked read, and close. A
// read outside a buffer, a leak, a crash, a checked read that succeeds short
// or fails with another code than the end of the file or damaged data, or a
// fatal report other than the corrupt-data one of a multi-method sector
// (which the reader may raise for bad data) is a finding.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file/file.h"
#include "fuzz_files.h"
#include "read_names.h"

// Stands in for the library's fatal report, which would end the fuzzer. The
// reader goes on with the next sector when the report returns. Every other
// report means that bad data reached a host-file read or an allocation the
// bounds should have stopped.
BOOL VErrDisplayError(uint32_t code, const char* name, int32_t line, const char*, BOOL, uint32_t) {
  if (code == VELLUM_ERROR_FILE_CORRUPT) return FALSE;
  fprintf(stderr, "fatal report 0x%08X for %s (line %d)\n", code, name != nullptr ? name : "-", line);
  abort();
}

namespace {

const char kStem[] = "fuzz_archive_read";

// Sectors above this size make every read of a packed file unpack (and
// zero-fill) up to a gigabyte: correct but too slow to fuzz.
constexpr uint32_t kLargestSectorRead = 1u << 16;
constexpr uint32_t kLargestRead = 1u << 18;

struct Sequence {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

void ReadFile(HANDLE file, uint32_t size, Sequence& sequence, HANDLE event,
              std::vector<uint8_t>& buffer) {
  const uint32_t sizes[] = {0, 1, 3, 100, 511, 513, 4095, 4097, 20000, size, size + 3};
  for (int i = 0; i < 8; ++i) {
    uint32_t toRead = sizes[sequence.Next() % 11];
    if (toRead > kLargestRead) toRead = kLargestRead;
    uint32_t count = 0;
    const uint32_t kind = sequence.Next() % 4;
    if (kind == 0) {  // at the read position
      VFileReadFile(file, buffer.data(), toRead, &count, nullptr);
    } else if (kind == 3) {  // checked, at an offset: all, or a damaged file told apart
      const uint32_t at = sequence.Next() % (size + 16);
      if (VFileReadFileChecked(file, at, buffer.data(), toRead, &count)) {
        if (count != toRead) abort();
      } else if (GetLastError() != ERROR_HANDLE_EOF &&
                 GetLastError() != VELLUM_ERROR_FILE_CORRUPT) {
        abort();
      }
    } else {  // at an offset, with or without an event
      OVERLAPPED overlapped{};
      overlapped.Offset = sequence.Next() % (size + 16);
      overlapped.hEvent = kind == 1 ? event : nullptr;
      VFileReadFile(file, buffer.data(), toRead, &count, &overlapped);
    }
    if (count > toRead) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vfuzz::WriteHost(kStem, data, size)) abort();
  static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  static std::vector<uint8_t> buffer(kLargestRead);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &archive)) return 0;
  if (ArchiveFromHandle(archive)->sectorSize > kLargestSectorRead) {
    VFileCloseArchive(archive);
    return 0;
  }
  Sequence sequence{static_cast<uint32_t>(size)};
  for (size_t i = 0; i < size; i += 97) sequence.state += data[i];
  std::vector<HANDLE> open;
  static const std::vector<std::string> names = vfuzzread::Names();
  for (const std::string& name : names) {
    HANDLE file = nullptr;
    if (!VFileOpenFile(archive, name.c_str(), 0, &file)) continue;
    ReadFile(file, VFileGetFileSize(file, nullptr), sequence, event, buffer);
    open.push_back(file);
  }
  // Reads across files that share the archive's cache, some after its close.
  VFileCloseArchive(archive);
  for (HANDLE file : open) ReadFile(file, VFileGetFileSize(file, nullptr), sequence, event, buffer);
  for (HANDLE file : open) VFileCloseFile(file);
  return 0;
}
