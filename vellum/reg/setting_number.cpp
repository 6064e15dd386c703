// Numbers stored as text, read as the C library's strtoul reads them with
// base 0, but always in 32 bits (the C library's unsigned long may be wider).
#include "reg/reg.h"

namespace {
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a digit in the base, or -1.
int DigitValue(char c, uint32_t base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value >= 0 && static_cast<uint32_t>(value) < base ? value : -1;
}
}  // namespace

uint32_t ParseSettingNumber(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint32_t value = 0;
  bool overflow = false;
  for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
    uint32_t d = static_cast<uint32_t>(digit);
    if (value > (0xFFFFFFFFu - d) / base) overflow = true;
    else value = value * base + d;
  }
  if (overflow) return 0xFFFFFFFFu;
  return negative ? 0u - value : value;
}
