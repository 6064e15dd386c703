// A child process for the archive module's fault tests, so that a failed
// host read can end it through the fatal report. Each command opens what it
// needs, then starts a fault plan with the RULEs (fault_injection.h) and
// makes the one call under test:
//   file_fault_child open PATH RULE...              VFileOpenArchive
//   file_fault_child read-at PATH POSITION COUNT RULE...
//                                                   ReadAt on a handle of PATH
//   file_fault_child archive PATH NAME COUNT RULE...  VFileReadFile of NAME
//   file_fault_child disk PATH COUNT RULE...        VFileReadFile of a disk file
// Prints "returned OK ERROR, injected N" when the call came back; the
// debugger output (the fatal report's trace line) goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "file/read_at.h"
#include "test_support.h"

namespace {

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

[[noreturn]] void Fail(const char* what) {
  std::printf("%s: %lu\n", what, static_cast<unsigned long>(GetLastError()));
  std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  // Where the rules begin; the argument before them is the count to read.
  int rulesAt = 0;
  if (command == "open") rulesAt = 3;
  if (command == "disk") rulesAt = 4;
  if (command == "read-at" || command == "archive") rulesAt = 5;
  if (rulesAt == 0 || argc < rulesAt) {
    std::fprintf(stderr, "usage: see file_fault_child.cpp\n");
    return 2;
  }
  vtest::ShowDebuggerOutput();
  const char* path = argv[2];
  HANDLE archive = nullptr;
  HANDLE file = nullptr;
  if (command == "read-at") {
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot open the file");
  } else if (command == "archive" || command == "disk") {
    if (command == "archive" && !VFileOpenArchive(path, 0, 0, &archive)) Fail("cannot open the archive");
    if (!VFileOpenFile(archive, command == "archive" ? argv[3] : path,
                       command == "disk" ? OPEN_DISK_FIRST : 0, &file))
      Fail("cannot open the file");
  }
  const uint32_t count = command == "open" ? 0 : Number(argv[rulesAt - 1]);
  std::vector<char> buffer(count + 1);

  vtest::FaultPlan plan;
  if (!plan.AddAll(std::vector<std::string>(argv + rulesAt, argv + argc))) {
    std::fprintf(stderr, "not a fault rule\n");
    return 2;
  }
  SetLastError(0);
  BOOL ok = TRUE;
  if (command == "open") {
    ok = VFileOpenArchive(path, 0, 0, &archive);
  } else if (command == "read-at") {
    uint32_t last = 0;
    uint32_t read = 0;
    ReadAt(file, Number(argv[3]), &last, buffer.data(), count, &read, path);
  } else {
    ok = VFileReadFile(file, buffer.data(), count, nullptr, nullptr);
  }
  std::printf("returned %d %lu, injected %u\n", ok, static_cast<unsigned long>(GetLastError()),
              plan.Injected());
  return 0;
}
