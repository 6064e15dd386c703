// Names in the runner's ANSI code page. The runner takes its list's names as
// 8-bit characters of the system's ANSI code page, while a release folder on
// Linux holds UTF-8: a name that is not plain ASCII must be converted to the
// users' code page, or Windows would read its UTF-8 bytes as other letters.
// Only single-byte code pages are offered: in a double-byte one the second
// byte of a character can be '\', which the runner would take as a folder.
#pragma once

#include <stdint.h>

#include <string>

namespace vdiff {

// Whether vlm converts names to `codePage`: the Windows ANSI code pages of
// one byte a character (874, 1250 to 1258).
bool KnownCodePage(uint32_t codePage);
// What --code-page takes, for the help and the refusal of another one.
std::string KnownCodePagesText();

// `utf8` in `codePage` (known), by the C library's iconv; false when `utf8`
// is not UTF-8 or holds a character the code page has no byte for.
bool ToCodePage(const std::string& utf8, uint32_t codePage, std::string& converted);

// The UTF-8 name with every letter in upper case, as Windows compares names
// (é and É are one name); bytes that are not UTF-8 stay as they are.
std::string FoldedForWindows(const std::string& utf8);

}  // namespace vdiff
