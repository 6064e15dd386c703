// Checks the archive named by the one argument (a path in the library's
// form) with VFileAuthenticateArchive, as a program built with this
// program's key resource, and exits with the result code. 100: the archive
// did not open; 101: the return value and the last error do not fit the
// code; 102: the key container outlived the check.
#include <stdio.h>

#include "auth_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 99;
  }
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(argv[1], 0, 0, &archive)) return 100;
  uint32_t code = 99;
  const BOOL passed = VFileAuthenticateArchive(archive, &code);
  const DWORD error = GetLastError();
  VFileCloseArchive(archive);
  if ((passed != FALSE) != (code == VFILE_AUTH_VALID) ||
      (!passed && error != ERROR_NOT_AUTHENTICATED)) {
    return 101;
  }
  if (vauth::ContainerExists()) return 102;
  return static_cast<int>(code);
}
