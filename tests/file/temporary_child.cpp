// A child process for the sweep of temporary files: a writer that ends in
// the middle of a replacement, a writer that holds its temporary file open,
// and a sweep that runs meanwhile.
//   temporary_child leave TARGET
//       replaces TARGET, and ends (exit code 7) after the first piece is
//       written: its temporary file stays, as a killed run's does
//   temporary_child hold TARGET READY RELEASE
//       replaces TARGET; after the first piece it makes the file READY and
//       waits (at most a minute) for the file RELEASE, then ends the
//       content. Prints "replaced 1" or "replaced 0 ERROR"
//   temporary_child sweep FOLDER READY RELEASE
//       waits for READY, sweeps FOLDER, makes RELEASE. Prints "swept 1
//       removed N" (or "swept 0 ERROR")
#include <cstdio>
#include <cstring>
#include <string>

#include "vapi.h"

namespace {

const char kPiece[] = "the first piece";

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void Make(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool WaitFor(const char* path) {
  for (int i = 0; i < 6000 && !Exists(path); ++i) Sleep(10);
  return Exists(path);
}

struct Writer {
  const char* ready;    // null: end the process after the first piece
  const char* release;
  int calls;
};

BOOL NextPiece(void* context, const uint8_t** bytes, uint32_t* count) {
  Writer& writer = *static_cast<Writer*>(context);
  *bytes = reinterpret_cast<const uint8_t*>(kPiece);
  *count = 0;
  switch (writer.calls++) {
    case 0:
      *count = sizeof kPiece - 1;
      return TRUE;
    case 1:
      if (writer.ready == nullptr) ExitProcess(7);
      Make(writer.ready);
      return WaitFor(writer.release) ? TRUE : FALSE;
    default:
      return TRUE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  if (command == "leave" || (command == "hold" && argc == 5)) {
    Writer writer{command == "hold" ? argv[3] : nullptr, command == "hold" ? argv[4] : nullptr, 0};
    const BOOL replaced = VFileReplaceFile(argv[2], NextPiece, &writer, nullptr);
    std::printf(replaced ? "replaced 1\n" : "replaced 0 %lu\n",
                static_cast<unsigned long>(GetLastError()));
    return replaced ? 0 : 1;
  }
  if (command == "sweep" && argc == 5) {
    const bool ready = WaitFor(argv[3]);
    uint32_t removed = 0;
    const BOOL swept = VFileSweepTemporaries(argv[2], &removed);
    const DWORD code = GetLastError();
    Make(argv[4]);
    if (!ready) std::printf("never ready\n");
    if (swept) {
      std::printf("swept 1 removed %u\n", removed);
    } else {
      std::printf("swept 0 %lu\n", static_cast<unsigned long>(code));
    }
    return swept && ready ? 0 : 1;
  }
  std::fprintf(stderr, "usage: temporary_child leave|hold|sweep ...\n");
  return 2;
}
