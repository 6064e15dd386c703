// VCompDecompress on any block (any method byte) at a capacity the input
// picks, apart from the destination or inside it; then the sector packer on
// the same bytes with the method byte the input picks, which must unpack to
// the bytes (or, with sound coding, to the coder's reconstruction).
#include <string.h>

#include <vector>

#include "comp/comp.h"
#include "encode.h"
#include "pack_methods.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const uint8_t* block = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  const uint32_t capacity = length + static_cast<uint32_t>(control & 0x3F) * 97;
  std::vector<uint8_t> buffer(capacity + 64);
  uint32_t produced = capacity;
  if (control & 0x40) {
    memcpy(buffer.data(), block, length);  // in place, at the destination's start
    FUZZ_CHECK(VCompDecompress(buffer.data(), &produced, buffer.data(), length) <= 1);
  } else {
    FUZZ_CHECK(VCompDecompress(buffer.data(), &produced, block, length) <= 1);
  }
  FUZZ_CHECK(produced <= capacity);

  std::vector<uint8_t> packed;
  const size_t n = vencode::PackSector(control, block, length, packed);
  FUZZ_CHECK(n == packed.size() && n <= length);
  std::vector<uint8_t> out(length);
  produced = length;
  FUZZ_CHECK(VCompDecompress(out.data(), &produced, packed.data(), static_cast<uint32_t>(n)) == 1);
  FUZZ_CHECK(produced == length);
  // Sound coding loses detail: a sound block gives the coder's reconstruction.
  const std::vector<uint8_t> expect = n < length ? vencode::Unpacked(packed[0], block, length)
                                                 : std::vector<uint8_t>(block, block + length);
  FUZZ_CHECK(out == expect);
  return 0;
}
