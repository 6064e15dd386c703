// The ADPCM decoder shared by the mono and stereo methods. Format notes are in
// adpcm_format.h. One pass, table-driven, no allocation; the output bound is
// checked before every sample.
#include "comp/adpcm_format.h"
#include "comp/comp.h"

using namespace vadpcm;

namespace {

inline void PutSample(uint8_t* at, int32_t sample) {
  at[0] = static_cast<uint8_t>(sample & 0xFF);
  at[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
}

}  // namespace

uint32_t AdpcmDecode(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength,
                     uint32_t channels) {
  if (output == nullptr || input == nullptr || channels < 1 || channels > 2) return 0;
  if (inputLength < kHeaderSize + 2 * channels) return 0;
  const uint32_t shift = input[1] & kShiftMask;
  int32_t sample[2] = {0, 0};
  int32_t index[2] = {kInitialStepIndex, kInitialStepIndex};
  uint32_t written = 0;
  const uint8_t* in = input + kHeaderSize;
  for (uint32_t ch = 0; ch < channels; ++ch, in += 2) {
    sample[ch] = static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
    if (capacity - written < 2) return written;
    PutSample(output + written, sample[ch]);
    written += 2;
  }

  const uint8_t* const end = input + inputLength;
  const uint32_t turn = channels - 1;  // 1 flips the channel at every code, 0 never
  uint32_t ch = turn;
  for (; in < end; ++in) {
    const uint32_t code = *in;
    ch ^= turn;
    if (code & kControlBit) {
      if (code == kRepeatSample) {
        index[ch] = ClampIndex(index[ch] - 1);
        if (capacity - written < 2) break;
        PutSample(output + written, sample[ch]);
        written += 2;
      } else if (code == kRaiseStep || code == kLowerStep) {
        index[ch] = ClampIndex(index[ch] + (code == kRaiseStep ? kRaiseLowerBy : -kRaiseLowerBy));
        ch ^= turn;  // the next code belongs to the same channel
      }
      continue;
    }
    const int32_t next = NextSample(sample[ch], Difference(kStepTable[index[ch]], shift, code), code);
    sample[ch] = next;
    if (capacity - written < 2) break;
    PutSample(output + written, next);
    written += 2;
    index[ch] = ClampIndex(index[ch] + kIndexAdjust[code & 31]);
  }
  return written;
}

void DecompressAdpcmMono(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  *size = AdpcmDecode(output, *size, input, inputLength, 1);
}

void DecompressAdpcmStereo(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  *size = AdpcmDecode(output, *size, input, inputLength, 2);
}
