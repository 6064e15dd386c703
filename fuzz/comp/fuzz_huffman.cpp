// The Huffman decoder on any bytes at a capacity the input picks; then the
// encoder on the same bytes, from a table the input picks, must decode back.
#include <string.h>

#include <vector>

#include "comp/comp.h"
#include "encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t capacity = size > 1 ? static_cast<uint32_t>(data[size - 1]) * 64 : 0;
  std::vector<uint8_t> out(capacity);
  uint32_t produced = capacity;
  DecompressHuffman(out.data(), &produced, data, static_cast<uint32_t>(size));
  FUZZ_CHECK(produced <= capacity);

  const uint32_t table = size > 0 ? data[0] % 9 : 0;
  std::vector<uint8_t> stream;
  FUZZ_CHECK(vencode::HuffmanEncode(data, size, table, stream));
  std::vector<uint8_t> back(size + 1);
  produced = static_cast<uint32_t>(size + 1);
  DecompressHuffman(back.data(), &produced, stream.data(), static_cast<uint32_t>(stream.size()));
  FUZZ_CHECK(produced == size && memcmp(back.data(), data, size) == 0);
  return 0;
}
