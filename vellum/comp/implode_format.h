// The implode format: the facts shared by the explode routine and the implode
// encoder. One definition of every constant of the format lives here.
//
// Stream: byte 0 is the literal coding (0 plain 8-bit literals, 1 literals
// coded with the literal code), byte 1 the dictionary size in bits (4, 5 or 6:
// a window of 1024, 2048 or 4096 bytes). A bit stream follows, taken from each
// byte least significant bit first. Each token starts with a flag bit:
//   0  literal: 8 plain bits, or one literal code
//   1  pair: a length code symbol s, then extra[s] plain bits; length =
//      base[s] + those bits. Length 519 ends the stream. Otherwise a distance
//      code symbol d, then k plain bits (k = 2 for length 2, else the
//      dictionary bits); distance = (d << k) + those bits + 1.
// The three codes are canonical prefix codes given by code lengths: codes of
// one length are consecutive, shorter codes first, counting up from 0. In the
// stream each code is written first bit first with every bit inverted.
#pragma once

#include <stdint.h>

#include <array>

namespace vimplode {

constexpr uint8_t kLiteralsPlain = 0;
constexpr uint8_t kLiteralsCoded = 1;
constexpr uint32_t kMinDictionaryBits = 4;
constexpr uint32_t kMaxDictionaryBits = 6;

constexpr uint32_t kMinLength = 2;
constexpr uint32_t kMaxLength = 518;
constexpr uint32_t kEndLength = 519;       // the end-of-stream marker
constexpr uint32_t kMaxShortDistance = 256; // a pair of length 2 reaches back this far

constexpr uint32_t WindowSize(uint32_t dictionaryBits) { return 64u << dictionaryBits; }

constexpr uint32_t kLengthSymbols = 16;
constexpr uint32_t kDistanceSymbols = 64;
constexpr uint32_t kLiteralSymbols = 256;

constexpr uint16_t kLengthBase[kLengthSymbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                                  10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                  1, 2, 3, 4, 5, 6, 7, 8};

// Code lengths, compacted: each byte stands for (high nibble + 1) consecutive
// symbols that all have the code length in its low nibble.
constexpr uint8_t kLengthCodeLengths[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t kDistanceCodeLengths[] = {2, 20, 53, 230, 247, 151, 248};
constexpr uint8_t kLiteralCodeLengths[] = {
    11,  124, 8,   7,   28,  7,   188, 13,  76,  4,   10,  8,   12,  10,  12,  10,  8,
    23,  8,   9,   7,   6,   7,   8,   7,   6,   55,  8,   23,  24,  12,  11,  7,   9,
    11,  12,  6,   7,   22,  5,   7,   24,  6,   11,  9,   6,   7,   22,  7,   11,  38,
    7,   9,   8,   25,  11,  8,   11,  9,   12,  8,   12,  5,   38,  5,   38,  5,   11,
    7,   5,   6,   21,  6,   10,  53,  8,   7,   24,  10,  27,  44,  253, 253, 253, 252,
    252, 252, 13,  12,  45,  12,  45,  12,  61,  12,  45,  44,  173};

constexpr uint32_t kMaxCodeBits = 13;  // the longest code of the three

// One symbol's code as it appears in the stream: `bits` are the stream bits
// of the code, first bit in bit 0 (so they can be put into and compared with
// an LSB-first bit buffer directly), `length` their count.
struct StreamCode {
  uint16_t bits;
  uint8_t length;
};

// Expands compacted code lengths into one length per symbol. A count that
// does not match `symbols` leaves lengths 0 (a static_assert below catches it).
template <uint32_t symbols, uint32_t packedCount>
constexpr std::array<uint8_t, symbols> ExpandLengths(const uint8_t (&packed)[packedCount]) {
  std::array<uint8_t, symbols> lengths{};
  uint32_t symbol = 0;
  for (uint32_t i = 0; i < packedCount; ++i) {
    uint32_t repeat = (packed[i] >> 4) + 1u;
    for (uint32_t r = 0; r < repeat && symbol < symbols; ++r) lengths[symbol++] = packed[i] & 15u;
  }
  return lengths;
}

// The canonical codes of the lengths, in their stream form.
template <uint32_t symbols>
constexpr std::array<StreamCode, symbols> CanonicalCodes(const std::array<uint8_t, symbols>& lengths) {
  std::array<StreamCode, symbols> codes{};
  uint32_t code = 0;
  for (uint32_t length = 1; length <= kMaxCodeBits; ++length) {
    for (uint32_t symbol = 0; symbol < symbols; ++symbol) {
      if (lengths[symbol] != length) continue;
      // Inverted, then reversed so that the first bit lands in bit 0.
      uint32_t inverted = ~code & ((1u << length) - 1u);
      uint32_t reversed = 0;
      for (uint32_t b = 0; b < length; ++b) reversed |= ((inverted >> (length - 1 - b)) & 1u) << b;
      codes[symbol] = StreamCode{static_cast<uint16_t>(reversed), static_cast<uint8_t>(length)};
      ++code;
    }
    code <<= 1;
  }
  return codes;
}

// Kraft sum scaled by 2^kMaxCodeBits: a complete code sums to exactly that.
template <uint32_t symbols>
constexpr uint32_t KraftSum(const std::array<uint8_t, symbols>& lengths) {
  uint32_t sum = 0;
  for (uint32_t s = 0; s < symbols; ++s)
    if (lengths[s] != 0) sum += 1u << (kMaxCodeBits - lengths[s]);
  return sum;
}

constexpr auto kLengthLengths = ExpandLengths<kLengthSymbols>(kLengthCodeLengths);
constexpr auto kDistanceLengths = ExpandLengths<kDistanceSymbols>(kDistanceCodeLengths);
constexpr auto kLiteralLengths = ExpandLengths<kLiteralSymbols>(kLiteralCodeLengths);

// Every code is complete: each bit pattern starts exactly one code, so a
// decoder's look-up never meets an unassigned entry.
static_assert(KraftSum<kLengthSymbols>(kLengthLengths) == 1u << kMaxCodeBits, "length code");
static_assert(KraftSum<kDistanceSymbols>(kDistanceLengths) == 1u << kMaxCodeBits, "distance code");
static_assert(KraftSum<kLiteralSymbols>(kLiteralLengths) == 1u << kMaxCodeBits, "literal code");

constexpr auto kLengthCodes = CanonicalCodes<kLengthSymbols>(kLengthLengths);
constexpr auto kDistanceCodes = CanonicalCodes<kDistanceSymbols>(kDistanceLengths);
constexpr auto kLiteralCodes = CanonicalCodes<kLiteralSymbols>(kLiteralLengths);

// The length code symbol of a length from kMinLength to kEndLength.
constexpr uint32_t LengthSymbol(uint32_t length) {
  uint32_t symbol = 0;
  for (uint32_t s = 0; s < kLengthSymbols; ++s)
    if (kLengthBase[s] <= length && length - kLengthBase[s] < (1u << kLengthExtra[s])) symbol = s;
  return symbol;
}

}  // namespace vimplode
