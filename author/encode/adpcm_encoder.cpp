// The ADPCM encoder: for each sample picks the code whose decoded value comes
// nearest, tracking the decoder's state exactly (comp/adpcm_format.h).
// Control codes: a sample equal to the current one is a repeat code (exact
// and one byte); the step is raised by 8 indexes when the difference is
// beyond what the largest code reaches, and lowered by 8 when even the base
// part of a code overshoots the difference many times over.
#include <stdlib.h>

#include "comp/adpcm_format.h"
#include "encode.h"

namespace vencode {
namespace {

using namespace vadpcm;

int32_t GetSample(const uint8_t* at) {
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

void PutSample(std::vector<uint8_t>* out, int32_t sample) {
  if (out == nullptr) return;
  out->push_back(static_cast<uint8_t>(sample & 0xFF));
  out->push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
}

struct Channel {
  int32_t sample = 0;
  int32_t index = kInitialStepIndex;
};

// The non-control code for `target` with the least error.
uint32_t BestCode(const Channel& ch, int32_t target, uint32_t shift, uint32_t magnitudeBits) {
  const int32_t step = kStepTable[ch.index];
  const uint32_t sign = target < ch.sample ? kSignBit : 0;
  uint32_t best = sign;
  int64_t bestError = -1;
  for (uint32_t magnitude = 0; magnitude < (1u << magnitudeBits); ++magnitude) {
    const uint32_t code = sign | magnitude;
    const int32_t value = NextSample(ch.sample, Difference(step, shift, code), code);
    const int64_t error = llabs(static_cast<int64_t>(value) - target);
    if (bestError < 0 || error < bestError) {
      best = code;
      bestError = error;
    }
  }
  return best;
}

}  // namespace

bool AdpcmEncode(const uint8_t* pcm, size_t size, const AdpcmOptions& options, std::vector<uint8_t>& out,
                 std::vector<uint8_t>* reconstruction) {
  const uint32_t channels = options.channels;
  const uint32_t bits = options.magnitudeBits;
  if (pcm == nullptr || (channels != 1 && channels != 2) || bits < 1 || bits > kMaxMagnitudeBits) return false;
  const size_t frame = 2 * channels;
  if (size < frame || size % frame != 0) return false;

  if (reconstruction) reconstruction->clear();
  const uint32_t shift = bits;
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(shift));
  Channel state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    state[c].sample = GetSample(pcm + 2 * c);
    out.push_back(pcm[2 * c]);
    out.push_back(pcm[2 * c + 1]);
    PutSample(reconstruction, state[c].sample);
  }

  const uint32_t allBits = (1u << bits) - 1;
  const size_t samples = size / 2;
  for (size_t s = channels; s < samples; ++s) {
    Channel& ch = state[s % channels];
    const int32_t target = GetSample(pcm + 2 * s);
    const int32_t distance = abs(target - ch.sample);
    if (options.controlCodes) {
      if (distance == 0) {
        out.push_back(kRepeatSample);
        ch.index = ClampIndex(ch.index - 1);
        PutSample(reconstruction, ch.sample);
        continue;
      }
      // Raise and lower keep the channel's turn, so they go right before the
      // code they prepare.
      while (ch.index < kMaxStepIndex &&
             distance > Difference(kStepTable[ch.index], shift, allBits) + kStepTable[ch.index]) {
        out.push_back(kRaiseStep);
        ch.index = ClampIndex(ch.index + kRaiseLowerBy);
      }
      while (ch.index >= kRaiseLowerBy && (kStepTable[ch.index] >> shift) > 4 * distance + 8) {
        out.push_back(kLowerStep);
        ch.index = ClampIndex(ch.index - kRaiseLowerBy);
      }
    }
    const uint32_t code = BestCode(ch, target, shift, bits);
    ch.sample = NextSample(ch.sample, Difference(kStepTable[ch.index], shift, code), code);
    ch.index = ClampIndex(ch.index + kIndexAdjust[code & 31]);
    out.push_back(static_cast<uint8_t>(code));
    PutSample(reconstruction, ch.sample);
  }
  return true;
}

}  // namespace vencode
