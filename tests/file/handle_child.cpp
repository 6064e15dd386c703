// A child process for the handle checks, so that the memory manager reads
// "Protect Memory" afresh at its first allocation:
//   handle_child options P    writes "Debug Memory" = 0 and "Protect Memory" = P
//   handle_child table PATH   calls every entry that takes an archive or file
//                             handle with every kind of bad handle, on the
//                             archive PATH, which holds "x.txt"
// The table prints "protect memory: P", then one line per call,
// "<entry> / <handle>: ok" or "... FAILED <result> <error>" (ok is a failed
// call with error 6 that changed nothing), and "after: ok" when every good
// handle still works afterwards. A call that reads through a bad handle
// crashes the child instead (or, natively, AddressSanitizer ends it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mem/mem.h"
#include "vapi.h"

namespace {

constexpr char kSite[] = "HandleChild";
constexpr char kName[] = "x.txt";

int WriteOptions(const char* protect) {
  const uint32_t p = static_cast<uint32_t>(std::strtoul(protect, nullptr, 10));
  const bool ok = VRegSaveValue("Internal", "Debug Memory", 0, 0) &&
                  VRegSaveValue("Internal", "Protect Memory", 0, p);
  std::printf("written: %s\n", ok ? "yes" : "no");
  return ok ? 0 : 2;
}

struct BadHandle {
  const char* label;
  HANDLE handle;
};

// One entry: calls it with `handle` and says whether it failed as a bad
// handle must (its result false or 0, its outputs cleared); prints the line.
struct Entry {
  const char* label;
  std::function<bool(HANDLE, uint32_t* result)> call;
};

bool Check(const Entry& entry, const BadHandle& bad) {
  SetLastError(0);
  uint32_t result = 0;
  const bool cleared = entry.call(bad.handle, &result);
  const DWORD error = GetLastError();
  const bool ok = cleared && result == 0 && error == ERROR_INVALID_HANDLE;
  if (ok) {
    std::printf("%s / %s: ok\n", entry.label, bad.label);
  } else {
    std::printf("%s / %s: FAILED %u %lu\n", entry.label, bad.label, result,
                static_cast<unsigned long>(error));
  }
  std::fflush(stdout);
  return ok;
}

HANDLE OpenArchive(const char* path) {
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(path, 0, 0, &archive)) {
    std::printf("cannot open the archive: %lu\n", static_cast<unsigned long>(GetLastError()));
    std::exit(3);
  }
  return archive;
}

HANDLE OpenFile(HANDLE archive, uint32_t flags) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, kName, flags, &file)) {
    std::printf("cannot open the file: %lu\n", static_cast<unsigned long>(GetLastError()));
    std::exit(3);
  }
  return file;
}

int Table(const char* path) {
  // The live records first, then the closed ones, so that no live record
  // takes the place a closed one had.
  HANDLE archive = OpenArchive(path);
  HANDLE file = OpenFile(archive, 0);
  HANDLE os = OpenFile(archive, OPEN_RAW_HANDLE);  // an OS file handle
  HANDLE keptArchive = OpenArchive(path);
  HANDLE keptFile = OpenFile(keptArchive, 0);
  VFileCloseArchive(keptArchive);  // closed; its record lives on for keptFile
  uint8_t* block = static_cast<uint8_t*>(VMemAlloc(48, kSite, 1, 0));
  HANDLE closedArchive = OpenArchive(path);
  VFileCloseArchive(closedArchive);
  HANDLE closedFile = OpenFile(archive, 0);
  VFileCloseFile(closedFile);
  std::printf("protect memory: %u\n", gProtectMemory);

  const HANDLE random = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x2A5F3C71u));
  const std::vector<BadHandle> common = {
      {"null", nullptr},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
      {"OS handle", os},
      {"pointer into a block", block + 8},
      {"random number", random},
  };
  std::vector<BadHandle> archiveCases = common;
  archiveCases.push_back({"file handle", file});
  archiveCases.push_back({"closed archive", closedArchive});
  archiveCases.push_back({"closed archive kept by a file", keptArchive});
  std::vector<BadHandle> fileCases = common;
  fileCases.push_back({"archive handle", archive});
  fileCases.push_back({"closed file", closedFile});

  const std::vector<Entry> archiveEntries = {
      {"VFileCloseArchive", [](HANDLE h, uint32_t* r) { return (*r = VFileCloseArchive(h)), true; }},
      {"VFileOpenFile", [](HANDLE h, uint32_t* r) {
         HANDLE out = reinterpret_cast<HANDLE>(1);
         *r = VFileOpenFile(h, kName, 0, &out);
         return out == nullptr;
       }},
      {"VFileOpenFile raw", [](HANDLE h, uint32_t* r) {
         HANDLE out = reinterpret_cast<HANDLE>(1);
         *r = VFileOpenFile(h, kName, OPEN_RAW_HANDLE, &out);
         return out == nullptr;
       }},
  };
  std::vector<uint8_t> buffer(16, 0xAB);
  const std::vector<Entry> fileEntries = {
      {"VFileCloseFile", [](HANDLE h, uint32_t* r) { return (*r = VFileCloseFile(h)), true; }},
      {"VFileGetFileSize", [](HANDLE h, uint32_t* r) {
         uint32_t high = 5;
         *r = VFileGetFileSize(h, &high);
         return high == 0;
       }},
      {"VFileReadFile", [&buffer](HANDLE h, uint32_t* r) {
         uint32_t count = 5;
         *r = VFileReadFile(h, buffer.data(), 4, &count, nullptr);
         return count == 0 && buffer[0] == 0xAB;
       }},
      {"VFileReadFile overlapped", [&buffer](HANDLE h, uint32_t* r) {
         OVERLAPPED overlapped{};
         uint32_t count = 5;
         *r = VFileReadFile(h, buffer.data(), 4, &count, &overlapped);
         return count == 0 && buffer[0] == 0xAB;
       }},
  };

  int failures = 0;
  for (const Entry& entry : archiveEntries) {
    for (const BadHandle& bad : archiveCases) {
      // A null archive is no bad handle to VFileOpenFile: it searches them all.
      if (bad.handle == nullptr && std::strncmp(entry.label, "VFileOpenFile", 13) == 0) continue;
      if (!Check(entry, bad)) ++failures;
    }
  }
  for (const Entry& entry : fileEntries) {
    for (const BadHandle& bad : fileCases) {
      if (!Check(entry, bad)) ++failures;
    }
  }

  // The good handles are as they were.
  char text[8] = {};
  uint32_t count = 0;
  bool after = VFileGetFileSize(file, nullptr) == 3 &&
               VFileReadFile(file, text, 3, &count, nullptr) && std::memcmp(text, "xyz", 3) == 0;
  count = 0;
  after = after && VFileReadFile(keptFile, text, 3, &count, nullptr) && count == 3;
  after = after && VFileCloseFile(keptFile) && VFileCloseFile(file) && VFileCloseArchive(archive);
  CloseHandle(os);
  after = after && VMemFree(block, kSite, 2, 0);
  std::printf("after: %s\n", after ? "ok" : "FAILED");
  return failures == 0 && after ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "options") == 0) return WriteOptions(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "table") == 0) return Table(argv[2]);
  std::fprintf(stderr, "usage: handle_child options P | table PATH\n");
  return 2;
}
