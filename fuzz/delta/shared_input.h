// The input of the shared-entry fuzzer, shared with its seeder:
//   byte 0      flags: bit 0 makes the rest into a shared entry first (the
//               round trip), cut into pieces at each byte 0xFF
//   byte 1      the length N of the name a line asks for (0 to 255)
//   N bytes     that name
//   the rest    the bytes of the archive's shared entry, or with the round
//               trip flag the pieces' bytes
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vfuzzshared {

constexpr uint8_t kRoundTrip = 0x01;
// The piece separator of a round-trip input.
constexpr uint8_t kPieceEnd = 0xFF;

inline std::vector<uint8_t> MakeInput(uint8_t flags, const std::string& name,
                                      const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> input = {flags, static_cast<uint8_t>(name.size())};
  input.insert(input.end(), name.begin(), name.end());
  input.insert(input.end(), rest.begin(), rest.end());
  return input;
}

// The name of the round trip's piece `index`: "p0", "p1", ...
inline std::string PieceName(size_t index) { return "p" + std::to_string(index); }

}  // namespace vfuzzshared
