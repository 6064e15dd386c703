// The ADPCM decoders on any bytes at a capacity the input picks; then the
// encoder on the bytes taken as PCM must decode to exactly the
// reconstruction it reports (the coding is lossy), one sample per sample.
#include <vector>

#include "comp/comp.h"
#include "encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t capacity = size > 0 ? static_cast<uint32_t>(data[0]) * 16 + 1 : 0;
  std::vector<uint8_t> out(capacity);
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    const uint32_t produced = AdpcmDecode(out.data(), capacity, data, static_cast<uint32_t>(size), channels);
    FUZZ_CHECK(produced <= capacity && produced % 2 == 0);
  }

  if (size < 1) return 0;
  vencode::AdpcmOptions options;
  options.channels = 1 + (data[0] & 1);
  options.magnitudeBits = 1 + (data[0] >> 1) % 6;
  options.controlCodes = (data[0] & 0x80) == 0;
  const size_t frame = 2 * options.channels;
  const size_t pcmSize = size / frame * frame;
  if (pcmSize == 0) return 0;
  std::vector<uint8_t> codes, reconstruction;
  FUZZ_CHECK(vencode::AdpcmEncode(data, pcmSize, options, codes, &reconstruction));
  FUZZ_CHECK(reconstruction.size() == pcmSize);
  std::vector<uint8_t> back(pcmSize);
  const uint32_t produced = AdpcmDecode(back.data(), static_cast<uint32_t>(pcmSize), codes.data(),
                                        static_cast<uint32_t>(codes.size()), options.channels);
  FUZZ_CHECK(produced == pcmSize && back == reconstruction);
  return 0;
}
