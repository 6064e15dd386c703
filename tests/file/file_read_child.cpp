// Reads a file in a process of its own, so that a read that ends in the fatal
// report can end it:
//   file_read_child archive PATH NAME COUNT   COUNT bytes of NAME in the archive PATH
//   file_read_child disk PATH COUNT           COUNT bytes of the disk file PATH
// Prints "returned OK COUNT ERROR" when the read came back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vapi.h"

int main(int argc, char** argv) {
  const bool archived = argc == 5 && std::strcmp(argv[1], "archive") == 0;
  const bool disk = argc == 4 && std::strcmp(argv[1], "disk") == 0;
  if (!archived && !disk) {
    std::fprintf(stderr, "usage: file_read_child archive PATH NAME COUNT | disk PATH COUNT\n");
    return 2;
  }
  HANDLE archive = nullptr;
  if (archived && !VFileOpenArchive(argv[2], 0, 0, &archive)) {
    std::printf("cannot open the archive: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, archived ? argv[3] : argv[2], disk ? OPEN_DISK_FIRST : 0, &file)) {
    std::printf("cannot open the file: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[argc - 1], nullptr, 0));
  std::vector<char> buffer(count + 1);
  uint32_t got = 0;
  const BOOL ok = VFileReadFile(file, buffer.data(), count, &got, nullptr);
  std::printf("returned %d %u %lu\n", ok, got, static_cast<unsigned long>(ok ? 0 : GetLastError()));
  VFileCloseFile(file);
  if (archive != nullptr) VFileCloseArchive(archive);
  return 0;
}
