// The committed known-answer archives of tests/file/known (see its README):
// where they are, and their bytes. They were written once and are never
// rebuilt, so they hold the format as it was; every value the tests expect
// of them is typed in.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vknown {

// A file of the known-answer folder, as the platform names it (under Wine,
// on the drive that maps the build machine's root).
inline std::string KnownPath(const std::string& name) {
  return std::string(VELLUM_KNOWN_ARCHIVES) + "/" + name;
}

// The bytes of a known-answer file; empty when it cannot be read.
inline std::vector<uint8_t> KnownBytes(const std::string& name) {
  std::ifstream stream(KnownPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream),
                              std::istreambuf_iterator<char>());
}

// A word as 0x%08X, so that a failure shows the hex the tests type in.
inline std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace vknown
