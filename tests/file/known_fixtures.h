// The committed known-answer archives of tests/file/known (see its README):
// where they are, and their bytes. They were written once and are never
// rebuilt, so they hold the format as it was; every value the tests expect
// of them is typed in.
#pragma once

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

}  // namespace vknown
