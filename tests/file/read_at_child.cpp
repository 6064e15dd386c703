// Reads with ReadAt in a process of its own, so that a failed read can end
// it: read_at_child PATH POSITION COUNT [no-count-out]. Prints "returned N"
// when the read came back. With no-count-out ReadAt gets no place for the
// count read.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file/read_at.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: read_at_child PATH POSITION COUNT [no-count-out]\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot open: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  uint32_t position = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
  std::vector<char> buffer(count + 1);
  uint32_t last = 0;
  uint32_t read = 0;
  ReadAt(file, position, &last, buffer.data(), count, argc == 5 ? nullptr : &read, argv[1]);
  std::printf("returned %u\n", read);
  CloseHandle(file);
  return 0;
}
