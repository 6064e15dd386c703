// Explode on any bytes, read in pieces of a size the input picks; then the
// implode encoder on the same bytes, with options the input picks, must
// explode back to them.
#include <string.h>

#include <vector>

#include "comp/explode.h"
#include "encode.h"
#include "fuzz_check.h"

namespace {

struct Stream {
  const uint8_t* data;
  size_t size;
  size_t read;
  size_t chunk;
  std::vector<uint8_t> output;
};

uint32_t Read(uint8_t* buffer, uint32_t* count, void* param) {
  Stream* s = static_cast<Stream*>(param);
  size_t n = s->size - s->read;
  if (n > *count) n = *count;
  if (n > s->chunk) n = s->chunk;
  if (n) memcpy(buffer, s->data + s->read, n);
  s->read += n;
  return static_cast<uint32_t>(n);
}

void Write(uint8_t* buffer, uint32_t* count, void* param) {
  Stream* s = static_cast<Stream*>(param);
  FUZZ_CHECK(*count <= EXPLODE_WRITE_SIZE);
  s->output.insert(s->output.end(), buffer, buffer + *count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> work(EXPLODE_WORK_SIZE);
  Stream raw{data, size, 0, size > 0 && data[size - 1] < 16 ? 5u + data[size - 1] : 2048u, {}};
  uint32_t result = Explode(Read, Write, work.data(), &raw);
  FUZZ_CHECK(result <= EXPLODE_ABORTED);

  if (size == 0) return 0;
  vencode::ImplodeOptions options;
  options.literals = data[0] & 1;
  options.dictionaryBits = 4 + (data[0] >> 1) % 3;
  options.level = 1 + (data[0] >> 3) % 9;
  std::vector<uint8_t> packed;
  FUZZ_CHECK(vencode::ImplodeEncode(data, size, options, packed));
  Stream back{packed.data(), packed.size(), 0, 2048, {}};
  FUZZ_CHECK(Explode(Read, Write, work.data(), &back) == EXPLODE_OK);
  FUZZ_CHECK(back.output.size() == size && memcmp(back.output.data(), data, size) == 0);
  return 0;
}
