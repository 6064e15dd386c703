// Bounded composition of paths and command lines.
#include "driver.h"

namespace vpatch {

bool ComposeText(char* out, uint32_t size, std::initializer_list<const char*> parts) {
  if (out == nullptr || size == 0) return false;
  uint32_t length = 0;
  for (const char* part : parts) {
    const uint32_t partLength = VStrLen(part);
    // length stays below size, so the subtraction cannot wrap; equality is refused to keep the
    // NUL's byte: at size 8, length 5, two characters fit, three do not.
    if (partLength >= size - length) {
      out[0] = '\0';
      return false;
    }
    VMemCopy(out + length, part, partLength);
    length += partLength;
  }
  // With no parts, this is the only write.
  out[length] = '\0';
  return true;
}

}  // namespace vpatch
