// Converting names to a single-byte ANSI code page, and folding their case
// as Windows does (see code_page.h).
#include "code_page.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

namespace vdiff {
namespace {

// One UTF-8 character at `text[*at]`: its code point, *at past it; false
// (and *at unmoved) for bytes that are not one.
bool DecodeUtf8(const std::string& text, size_t* at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  size_t count = 0;
  if (lead >= 0x80) {
    if ((lead & 0xE0) == 0xC0) {
      count = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      count = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      count = 3;
    } else {
      return false;
    }
  }
  if (*at + count >= text.size()) return false;
  uint32_t value = count == 0 ? lead : lead & (0x3Fu >> count);
  for (size_t i = 1; i <= count; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return false;
    value = value << 6 | (byte(*at + i) & 0x3Fu);
  }
  *code = value;
  *at += count + 1;
  return true;
}

void EncodeUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool KnownCodePage(uint32_t codePage) {
  return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

std::string KnownCodePagesText() { return "874 or 1250 to 1258 (1252: Western Europe)"; }

bool ToCodePage(const std::string& utf8, uint32_t codePage, std::string& converted) {
  converted.clear();
  if (!KnownCodePage(codePage)) return false;
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t conversion = iconv_open(name.c_str(), "UTF-8");
  if (conversion == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = utf8;
  // One byte a character, or a letter and its accent: twice the UTF-8's
  // length is room enough.
  std::string out(2 * in.size() + 1, '\0');
  char* from = &in[0];
  size_t fromLeft = in.size();
  char* to = &out[0];
  size_t toLeft = out.size();
  const size_t result = iconv(conversion, &from, &fromLeft, &to, &toLeft);
  // A character iconv had to replace counts as one the page cannot hold.
  const bool whole = result == 0 && fromLeft == 0 &&
                     iconv(conversion, nullptr, nullptr, &to, &toLeft) == 0;
  iconv_close(conversion);
  if (!whole) return false;
  out.resize(out.size() - toLeft);
  converted = out;
  return true;
}

std::string FoldedForWindows(const std::string& utf8) {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string folded;
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t code = 0;
    if (!DecodeUtf8(utf8, &at, &code)) {
      folded += utf8[at++];
      continue;
    }
    if (code >= 'a' && code <= 'z') {
      code -= 'a' - 'A';
    } else if (code >= 0x80 && kLocale != static_cast<locale_t>(0)) {
      code = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(code), kLocale));
    }
    EncodeUtf8(code, folded);
  }
  return folded;
}

}  // namespace vdiff
