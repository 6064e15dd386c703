// The Huffman decoder on any bytes at a capacity the input picks, beside the
// reference decoder of the tests (tests/comp/huffman_reference.h): both must
// give the same size and bytes. Then the encoder on the same bytes, from a
// table the input picks, must write what the reference encoder writes and
// must decode back.
#include <string.h>

#include <vector>

#include "comp/comp.h"
#include "encode.h"
#include "fuzz_check.h"
#include "huffman_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t capacity = size > 1 ? static_cast<uint32_t>(data[size - 1]) * 64 : 0;
  std::vector<uint8_t> out(capacity), reference(capacity);
  uint32_t produced = capacity, referenceProduced = capacity;
  DecompressHuffman(out.data(), &produced, data, static_cast<uint32_t>(size));
  huffref::Decompress(reference.data(), &referenceProduced, data, static_cast<uint32_t>(size));
  FUZZ_CHECK(produced <= capacity);
  FUZZ_CHECK(produced == referenceProduced && out == reference);

  const uint32_t table = size > 0 ? data[0] % 9 : 0;
  std::vector<uint8_t> stream, referenceStream;
  FUZZ_CHECK(vencode::HuffmanEncode(data, size, table, stream));
  FUZZ_CHECK(huffref::Encode(data, size, table, referenceStream));
  FUZZ_CHECK(stream == referenceStream);
  std::vector<uint8_t> back(size + 1);
  produced = static_cast<uint32_t>(size + 1);
  DecompressHuffman(back.data(), &produced, stream.data(), static_cast<uint32_t>(stream.size()));
  FUZZ_CHECK(produced == size && memcmp(back.data(), data, size) == 0);
  return 0;
}
