// Bounded string operations on 8-bit NUL-terminated strings.
#include "vapi.h"

// Measures, copies, appends to and searches NUL-terminated strings; a null pointer sets
// ERROR_INVALID_PARAMETER and yields zero, null or no change, and the size limits count the
// closing NUL.
uint32_t VStrLen(const char* string) {
  if (string == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* end = string;
  while (*end != '\0') ++end;
  return static_cast<uint32_t>(end - string);
}

// Returns the characters written, not the source's length: size 4 with "abcdef" stores "abc" and
// returns 3.
uint32_t VStrCopy(char* destination, const char* source, uint32_t size) {
  if (destination == nullptr || source == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return 0;
  uint32_t copied = 0;
  // Stops at the source's NUL or with room left only for the closing NUL.
  while (copied + 1 < size && source[copied] != '\0') {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = '\0';
  return copied;
}

void VStrAppend(char* destination, const char* source, uint32_t size) {
  if (destination == nullptr || source == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (size == 0) return;
  // Ends the scan below inside the buffer even if the caller's text has no NUL; an unbounded size
  // gives no last byte to mark.
  if (size != VSTR_UNBOUNDED) destination[size - 1] = '\0';
  uint32_t position = VStrLen(destination);
  while (position + 1 < size && *source != '\0') destination[position++] = *source++;
  destination[position] = '\0';
}

char* VStrChr(const char* string, char character, BOOL last) {
  if (string == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const char* found = nullptr;
  // Unlike strchr, a search for the NUL finds nothing.
  if (character == '\0') return nullptr;
  for (const char* p = string; *p != '\0'; ++p) {
    if (*p != character) continue;
    found = p;
    if (!last) break;
  }
  return const_cast<char*>(found);
}
