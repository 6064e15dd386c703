// The ADPCM sound coding: the facts the decoder and the encoder share.
//
// Stream: byte 0 is unused (written as 0); byte 1 is the shift, of which the
// low five bits count: the step shifted right by it is the base part of every
// difference (the coder writes the number of magnitude bits it uses). Then one
// signed 16-bit little-endian initial sample per channel, channel 0 first,
// then one-byte codes to the end. The step index of every channel starts at
// kInitialStepIndex.
//
// Code byte: bit 7 set makes it a control code. Otherwise bit 6 is the sign
// (subtract) and bit k of bits 0..5 adds step >> k to the difference. After a
// sample the step index moves by kIndexAdjust[code & 31], kept in 0..88.
// Control codes: kRepeatSample lowers the index by 1 and repeats the current
// sample; kRaiseStep raises it by 8, kLowerStep lowers it by 8, with no
// sample; any other code with bit 7 does nothing. With two channels codes
// alternate between the channels, channel 0 first; kRaiseStep and kLowerStep
// keep the turn, so the next code goes to the same channel.
#pragma once

#include <stdint.h>

namespace vadpcm {

constexpr uint32_t kHeaderSize = 2;
constexpr uint32_t kShiftMask = 31;
constexpr int32_t kInitialStepIndex = 44;
constexpr int32_t kMaxStepIndex = 88;
constexpr uint32_t kMaxMagnitudeBits = 6;

constexpr uint8_t kControlBit = 0x80;
constexpr uint8_t kSignBit = 0x40;
constexpr uint8_t kMagnitudeMask = 0x3F;
constexpr uint8_t kRepeatSample = 0x80;
constexpr uint8_t kRaiseStep = 0x81;
constexpr uint8_t kLowerStep = 0x82;
constexpr int32_t kRaiseLowerBy = 8;

constexpr int32_t kStepTable[kMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the code's low five bits; bit 5 takes no part.
constexpr int8_t kIndexAdjust[32] = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                                     -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

constexpr int32_t ClampIndex(int32_t index) {
  return index < 0 ? 0 : (index > kMaxStepIndex ? kMaxStepIndex : index);
}

// The part of a difference that a code's magnitude bits give at a step.
constexpr int32_t MagnitudePart(int32_t step, uint32_t code) {
  int32_t part = 0;
  for (uint32_t k = 0; k < kMaxMagnitudeBits; ++k)
    if (code & (1u << k)) part += step >> k;
  return part;
}

// The whole difference of a code at a step: the base part plus the magnitude.
constexpr int32_t Difference(int32_t step, uint32_t shift, uint32_t code) {
  return (step >> (shift & kShiftMask)) + MagnitudePart(step, code);
}

// The sample after a non-control code, clamped to 16 bits.
constexpr int32_t NextSample(int32_t sample, int32_t difference, uint32_t code) {
  if (code & kSignBit) {
    int32_t next = sample - difference;
    return next < -32768 ? -32768 : next;
  }
  int32_t next = sample + difference;
  return next > 32767 ? 32767 : next;
}

}  // namespace vadpcm
