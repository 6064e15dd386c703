// The names of temporary files (see temporary_name.h).
#include "file/temporary_name.h"

#include <atomic>

#include "vapi.h"

namespace {

// Names are built and recognised from the same constants: NextTemporaryName feeds the process id
// and a shared count to TemporaryName, and IsSweptEntry adds an attribute test to IsTemporaryName.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kPrefix = '~';
constexpr char kExtension[] = ".tmp";
constexpr uint32_t kIdDigits = 8;
constexpr uint32_t kCountDigits = 4;
// sizeof counts the extension's NUL, hence the - 1: 1 + 8 + 4 + 5 - 1 = 17.
static_assert(1 + kIdDigits + kCountDigits + sizeof kExtension - 1 == kTemporaryNameLength,
              "the layout of a temporary name");

std::atomic<uint32_t> gNameCount{0};

void PutHex(uint32_t value, uint32_t digits, char* out) {
  // Fills from the last digit back, lowest four bits first, so small values get leading zeros:
  // 0x2B in 4 digits gives "002B". No NUL is written.
  for (uint32_t i = digits; i-- > 0; value >>= 4) out[i] = kHexDigits[value & 0xFu];
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

void TemporaryName(uint32_t processId, uint32_t count, char* out) {
  out[0] = kPrefix;
  PutHex(processId, kIdDigits, out + 1);
  PutHex(count & 0xFFFFu, kCountDigits, out + 1 + kIdDigits);
  for (uint32_t i = 0; i < sizeof kExtension; ++i) out[1 + kIdDigits + kCountDigits + i] = kExtension[i];
}

void NextTemporaryName(char* out) {
  // fetch_add returns the value before the increment, so concurrent callers get different counts,
  // starting at 0.
  TemporaryName(static_cast<uint32_t>(GetCurrentProcessId()), gNameCount.fetch_add(1), out);
}

bool IsTemporaryName(const char* name) {
  if (name == nullptr || name[0] != kPrefix) return false;
  for (uint32_t i = 1; i <= kIdDigits + kCountDigits; ++i) {
    if (!IsHexDigit(name[i])) return false;  // stops at the NUL too
  }
  // Within the string, because the 12 characters before it were all digits.
  const char* extension = name + 1 + kIdDigits + kCountDigits;
  for (uint32_t i = 0; i < sizeof kExtension; ++i) {  // the NUL included: nothing after it
    if (extension[i] != kExtension[i]) return false;
  }
  return true;
}

bool IsSweptEntry(const char* name, uint32_t attributes) {
  // Attributes that no temporary file of a replacement has.
  constexpr DWORD kNotOurs = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM;
  // Other attributes, such as FILE_ATTRIBUTE_ARCHIVE, do not exclude an entry.
  return IsTemporaryName(name) && (attributes & kNotOurs) == 0;
}
