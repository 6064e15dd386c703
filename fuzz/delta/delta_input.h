// The input of the delta fuzzer, shared with its seeder:
//   byte 0      flags: bit 0 also encodes the source to the entry's bytes
//               and checks that the decoders give them back
//   bytes 1-2   the source's length L (little-endian), at most what follows
//   L bytes     the source: the installed file
//   the rest    a delta entry: its header (the source size in it is taken
//               as L; the target size is capped at kFuzzTargetMost so that
//               a tiny frame cannot make each input write gigabytes), then
//               the codec's data
#pragma once

#include <stdint.h>

#include <vector>

namespace vfuzzdelta {

constexpr uint32_t kFuzzTargetMost = 1u << 20;
constexpr uint8_t kRoundTrip = 0x01;

inline std::vector<uint8_t> MakeInput(uint8_t flags, const std::vector<uint8_t>& source,
                                      const std::vector<uint8_t>& entry) {
  std::vector<uint8_t> input = {flags, static_cast<uint8_t>(source.size()),
                                static_cast<uint8_t>(source.size() >> 8)};
  input.insert(input.end(), source.begin(), source.end());
  input.insert(input.end(), entry.begin(), entry.end());
  return input;
}

}  // namespace vfuzzdelta
