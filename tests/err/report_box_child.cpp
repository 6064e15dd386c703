// Raises fatal error reports as a test asks, and prints what came back:
//   report_box_child report CODE NAME LINE RECOVERABLE EXITCODE [DESCRIPTION]
//       NAME "-" stands for no name; the last error is set before the report
//       and printed after it
//   report_box_child concurrent   a second report while the first is shown
//   report_box_child oversized    a name and a description far beyond the body
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vapi.h"

namespace {
// The caller's last error before a report; a report sets none of its own.
constexpr DWORD kCallersError = 0x0000C0DE;

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

int Report(int argc, char** argv) {
  if (argc < 7) return 2;
  const char* name = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
  SetLastError(kCallersError);
  BOOL result = VErrDisplayError(Number(argv[2]), name, std::atoi(argv[4]),
                                 argc > 7 ? argv[7] : nullptr, std::atoi(argv[5]),
                                 Number(argv[6]));
  const DWORD error = GetLastError();
  std::printf("returned %d\nwent on\nlast error 0x%08X\n", result, static_cast<unsigned>(error));
  return 0;
}

int Concurrent() {
  BOOL first = -1;
  std::thread shower([&first] {
    first = VErrDisplayError(VELLUM_ERROR_FILE_CORRUPT, "first", -1, nullptr, TRUE, 3);
  });
  Sleep(300);  // the first box is up by now
  BOOL second = VErrDisplayError(VELLUM_ERROR_FILE_CORRUPT, "second", -1, nullptr, FALSE, 9);
  std::printf("second returned %d\n", second);
  std::fflush(stdout);
  shower.join();
  std::printf("first returned %d\n", first);
  return 0;
}

int Oversized() {
  std::string name(5000, 'n');
  std::string description(5000, 'd');
  VErrDisplayError(VELLUM_ERROR_FILE_CORRUPT, name.c_str(), 77, description.c_str(), FALSE, 4);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int result = 2;
  if (std::strcmp(argv[1], "report") == 0) result = Report(argc, argv);
  if (std::strcmp(argv[1], "concurrent") == 0) result = Concurrent();
  if (std::strcmp(argv[1], "oversized") == 0) result = Oversized();
  std::fflush(stdout);
  return result;
}
