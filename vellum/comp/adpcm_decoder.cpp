// The ADPCM decoder shared by the mono and stereo methods. Format notes are in
// adpcm_format.h. One pass, table-driven, no allocation; the output bound is
// checked before every sample.
//
// The channel state lives in registers: "current" and "other" are swapped
// where the turn passes, and the magnitude part of every difference comes
// from one table look-up by step index and code.
#include <array>

#include "comp/adpcm_format.h"
#include "comp/comp.h"

using namespace vadpcm;

namespace {

// kMagnitude[index][bits 0..5 of a code]: the sum of step >> k over its set
// bits. At most 32767 * (1 + 1/2 + ... + 1/32) < 65536.
constexpr auto kMagnitude = [] {
  std::array<std::array<uint16_t, 64>, kMaxStepIndex + 1> table{};
  for (int32_t index = 0; index <= kMaxStepIndex; ++index)
    for (uint32_t code = 0; code < 64; ++code)
      table[static_cast<size_t>(index)][code] = static_cast<uint16_t>(MagnitudePart(kStepTable[index], code));
  return table;
}();

struct ChannelState {
  int32_t sample;
  int32_t index;
};

inline void PutSample(uint8_t* at, int32_t sample) {
  at[0] = static_cast<uint8_t>(sample & 0xFF);
  at[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
}

inline void Swap(ChannelState& a, ChannelState& b) {
  ChannelState t = a;
  a = b;
  b = t;
}

// Decodes the codes [in, end) into [out, outEnd); returns the end of the
// samples written. `current` is the channel whose turn it was last.
template <uint32_t channels>
uint8_t* DecodeCodes(uint8_t* out, const uint8_t* outEnd, const uint8_t* in, const uint8_t* end,
                     uint32_t shift, ChannelState current, ChannelState other) {
  // The base part of every difference, by step index, for this stream's shift.
  int32_t base[kMaxStepIndex + 1];
  for (int32_t i = 0; i <= kMaxStepIndex; ++i) base[i] = kStepTable[i] >> shift;
  for (; in < end; ++in) {
    const uint32_t code = *in;
    if (channels == 2) Swap(current, other);
    if (code & kControlBit) {
      if (code == kRepeatSample) {
        current.index = ClampIndex(current.index - 1);
        if (outEnd - out < 2) break;
        PutSample(out, current.sample);
        out += 2;
      } else if (code == kRaiseStep || code == kLowerStep) {
        current.index = ClampIndex(current.index + (code == kRaiseStep ? kRaiseLowerBy : -kRaiseLowerBy));
        if (channels == 2) Swap(current, other);  // the next code belongs to the same channel
      }
      continue;
    }
    const int32_t difference =
        base[current.index] + kMagnitude[static_cast<size_t>(current.index)][code & kMagnitudeMask];
    // With the sample in range, subtracting cannot pass 32767 nor adding
    // pass -32768, so one two-sided clamp is the same as the one-sided ones.
    int32_t next = current.sample + ((code & kSignBit) ? -difference : difference);
    next = next < -32768 ? -32768 : (next > 32767 ? 32767 : next);
    current.sample = next;
    if (outEnd - out < 2) break;
    PutSample(out, next);
    out += 2;
    current.index = ClampIndex(current.index + kIndexAdjust[code & 31]);
  }
  return out;
}

}  // namespace

uint32_t AdpcmDecode(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength,
                     uint32_t channels) {
  if (output == nullptr || input == nullptr || channels < 1 || channels > 2) return 0;
  if (inputLength < kHeaderSize + 2 * channels) return 0;
  const uint32_t shift = input[1] & kShiftMask;
  ChannelState state[2] = {{0, kInitialStepIndex}, {0, kInitialStepIndex}};
  uint8_t* out = output;
  const uint8_t* const outEnd = output + capacity;
  const uint8_t* in = input + kHeaderSize;
  for (uint32_t ch = 0; ch < channels; ++ch, in += 2) {
    state[ch].sample = static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
    if (outEnd - out < 2) return static_cast<uint32_t>(out - output);
    PutSample(out, state[ch].sample);
    out += 2;
  }
  const uint8_t* const end = input + inputLength;
  // The turn starts at the last channel, so the first code is channel 0's.
  if (channels == 1) {
    out = DecodeCodes<1>(out, outEnd, in, end, shift, state[0], state[1]);
  } else {
    out = DecodeCodes<2>(out, outEnd, in, end, shift, state[1], state[0]);
  }
  return static_cast<uint32_t>(out - output);
}

void DecompressAdpcmMono(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  *size = AdpcmDecode(output, *size, input, inputLength, 1);
}

void DecompressAdpcmStereo(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  *size = AdpcmDecode(output, *size, input, inputLength, 2);
}
