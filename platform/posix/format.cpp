// wsprintfA: printf-style formatting into a buffer of at most 1024 characters.
#include <cstdio>

#include "vplatform.h"

namespace {
// The system's formatter never writes more than this, NUL included.
constexpr size_t kFormatLimit = 1024;
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments) {
  if (buffer == nullptr || format == nullptr) return 0;
  int written = std::vsnprintf(buffer, kFormatLimit, format, arguments);
  if (written < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return written < static_cast<int>(kFormatLimit) ? written : static_cast<int>(kFormatLimit) - 1;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = wvsprintfA(buffer, format, arguments);
  va_end(arguments);
  return written;
}
