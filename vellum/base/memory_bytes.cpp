// Byte-block copy, zero and fill.
#include <cstring>

#include "vapi.h"

// Overlapping blocks are fine, because memmove does the copying. A count of 0 returns before the
// pointers are looked at, so null is an error only when there are bytes to move.
void VMemCopy(void* destination, const void* source, uint32_t count) {
  if (count == 0) return;
  if (destination == nullptr || source == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  std::memmove(destination, source, count);
}

void VMemZero(void* destination, uint32_t count) { VMemFill(destination, count, 0); }

void VMemFill(void* destination, uint32_t count, uint8_t fillByte) {
  if (count == 0) return;
  if (destination == nullptr) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  std::memset(destination, fillByte, count);
}
