// The nine weight tables of the Huffman method. They are part of the data
// format: an encoder must start from exactly these weights. Tables 4 and 6
// are given values; the others are ours, made at compile time by the rules
// written beside each one, and must never change once data exists. They are
// constants of the compiler's (the initial trees are built from them at
// compile time too, in huffman_build.cpp).
#pragma once

#include <stdint.h>

constexpr uint32_t kHuffTableCount = 9;
constexpr uint32_t kHuffTableStride = 258;  // the last two bytes of each row are 0, unread

// One weight per byte value; 0 leaves the byte out of the initial tree.
// Table 0 starts nearly empty and adapts after every symbol.
struct HuffWeightTables {
  uint8_t row[kHuffTableCount][kHuffTableStride];
};

namespace huffweights {

// Letter frequencies of English text, per thousand letters, 'a' to 'z'.
constexpr uint8_t kLetterFrequency[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                          67, 75, 19, 1,  60, 63,  91, 28, 10, 24, 2, 20, 1};

constexpr HuffWeightTables MakeTables() {
  HuffWeightTables t{};
  // 0: adaptive start. Nearly every byte arrives as a new literal.
  t.row[0][0x00] = 10;
  t.row[0][0xFF] = 2;

  // 1: general data, zero bytes common: 0x00 84, control bytes 6, printable
  // 10, high bytes 3, 0xFF 24.
  for (uint32_t b = 0; b < 256; ++b)
    t.row[1][b] = b == 0 ? 84 : b < 0x20 ? 6 : b < 0x80 ? 10 : b < 0xFF ? 3 : 24;

  // 2: text. Space 255, lower-case letters 8 + their frequency, upper-case
  // 2 + an eighth of it, digits 12, '.' and ',' 24, line feed 32, carriage
  // return 16, tab and other punctuation 4.
  for (uint32_t b = 0x20; b < 0x7F; ++b) t.row[2][b] = 4;
  for (uint32_t i = 0; i < 26; ++i) {
    t.row[2]['a' + i] = static_cast<uint8_t>(8 + kLetterFrequency[i]);
    t.row[2]['A' + i] = static_cast<uint8_t>(2 + kLetterFrequency[i] / 8);
  }
  for (uint32_t b = '0'; b <= '9'; ++b) t.row[2][b] = 12;
  t.row[2][0x20] = 255;  // space
  t.row[2][0x2E] = 24;  // '.'
  t.row[2][0x2C] = 24;  // ','
  t.row[2][0x0A] = 32;
  t.row[2][0x0D] = 16;
  t.row[2][0x09] = 4;

  // 3: general data, dominated by zero bytes: 0x00 255, 0x01 to 0x0F 16,
  // 0xFF 40, every other byte 2.
  for (uint32_t b = 0; b < 256; ++b) t.row[3][b] = b == 0 ? 255 : b < 0x10 ? 16 : b == 0xFF ? 40 : 2;

  // 4: small values 0x00 to 0x0F (given).
  constexpr uint8_t small[16] = {255, 251, 152, 154, 132, 133, 99, 100, 62, 62, 34, 34, 19, 19, 24, 23};
  for (uint32_t b = 0; b < 16; ++b) t.row[4][b] = small[b];

  // 5: small values 0x00 to 0x3F, falling from 128 by 2 per step.
  for (uint32_t b = 0; b < 0x40; ++b) t.row[5][b] = static_cast<uint8_t>(128 - 2 * b);

  // 6: ADPCM codes with three magnitude bits (given).
  constexpr uint8_t codes3[8] = {195, 203, 245, 65, 255, 123, 247, 33};
  constexpr uint8_t codes3Negative[8] = {191, 204, 242, 64, 253, 124, 247, 34};
  for (uint32_t b = 0; b < 8; ++b) {
    t.row[6][b] = codes3[b];
    t.row[6][0x40 + b] = codes3Negative[b];
  }
  t.row[6][0x80] = 122;
  t.row[6][0x81] = 70;

  // 7: ADPCM codes with four magnitude bits: magnitude m weighs 255 - 15 m,
  // one less with the sign bit; repeat 100, raise 60.
  for (uint32_t m = 0; m < 16; ++m) {
    t.row[7][m] = static_cast<uint8_t>(255 - 15 * m);
    t.row[7][0x40 + m] = static_cast<uint8_t>(254 - 15 * m);
  }
  t.row[7][0x80] = 100;
  t.row[7][0x81] = 60;

  // 8: ADPCM codes with five magnitude bits: magnitude m weighs 255 - 7 m,
  // one less with the sign bit; repeat 90, raise 50.
  for (uint32_t m = 0; m < 32; ++m) {
    t.row[8][m] = static_cast<uint8_t>(255 - 7 * m);
    t.row[8][0x40 + m] = static_cast<uint8_t>(254 - 7 * m);
  }
  t.row[8][0x80] = 90;
  t.row[8][0x81] = 50;
  return t;
}

}  // namespace huffweights

inline constexpr HuffWeightTables kHuffWeights = huffweights::MakeTables();
