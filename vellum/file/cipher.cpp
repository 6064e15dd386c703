// The table cipher over 32-bit little-endian words. Both directions keep the
// same accumulator: it takes in the plain word, so enciphering feeds it the
// word before it is changed and deciphering the word after.
#include <stddef.h>

#include "file/crypt.h"
#include "file/format.h"

void DecipherBlock(void* data, uint32_t length, uint32_t key) {
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint32_t* cipherRow = vcrypt::kCipherRow;
  uint32_t s = vcrypt::kCipherStart;
  for (uint32_t words = length / 4; words != 0; --words, p += 4) {
    uint32_t word = vformat::Load32(p);
    vcrypt::CipherStep<false>(word, key, s, cipherRow[key & 0xFFu]);
    vformat::Store32(p, word);
  }
}

namespace {

// How many words each of four side-by-side blocks trails the one before it.
// Blocks of a multiple of 4096 bytes would otherwise have their loads and
// stores at the same low address bits, which the processor takes as a
// dependence between them and runs one after the other.
constexpr uint32_t kLag = 16;

}  // namespace

void DecipherStep(const uint32_t* cipherRow, uint8_t* word, uint32_t& key, uint32_t& s) {
  uint32_t value = vformat::Load32(word);
  vcrypt::CipherStep<false>(value, key, s, cipherRow[key & 0xFFu]);
  vformat::Store32(word, value);
}

void DecipherBlocks(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey) {
  if (count >= 16 && blockLength >= 64 && CipherHasSixteenLanes()) {
    DecipherBlocksSixteen(data, blockLength, count, firstKey);
  } else if (count >= 8 && blockLength >= 32 && CipherHasEightLanes()) {
    DecipherBlocksEight(data, blockLength, count, firstKey);
  } else {
    DecipherBlocksFour(data, blockLength, count, firstKey);
  }
}

void DecipherBlocksFour(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey) {
  uint8_t* base = static_cast<uint8_t*>(data);
  const uint32_t* cipherRow = vcrypt::kCipherRow;
  const uint32_t words = blockLength / 4;
  uint32_t block = 0;
  // Four blocks at a time: each one's chain of key and accumulator depends on
  // nothing but itself, so the four chains run side by side, block j at step
  // t deciphering its word t - j * kLag.
  if (words >= 3 * kLag) {
    for (; count - block >= 4; block += 4) {
      uint8_t* p0 = base + static_cast<size_t>(block) * blockLength;
      uint8_t* p1 = p0 + blockLength;
      uint8_t* p2 = p1 + blockLength;
      uint8_t* p3 = p2 + blockLength;
      uint32_t k0 = firstKey + block, k1 = k0 + 1, k2 = k0 + 2, k3 = k0 + 3;
      uint32_t s0 = vcrypt::kCipherStart, s1 = s0, s2 = s0, s3 = s0;
      uint32_t t = 0;
      for (; t < 3 * kLag; ++t) {  // the later blocks start one after the other
        DecipherStep(cipherRow, p0 + 4 * static_cast<size_t>(t), k0, s0);
        if (t >= kLag) DecipherStep(cipherRow, p1 + 4 * static_cast<size_t>(t - kLag), k1, s1);
        if (t >= 2 * kLag) DecipherStep(cipherRow, p2 + 4 * static_cast<size_t>(t - 2 * kLag), k2, s2);
      }
      for (; t < words; ++t) {
        DecipherStep(cipherRow, p0 + 4 * static_cast<size_t>(t), k0, s0);
        DecipherStep(cipherRow, p1 + 4 * static_cast<size_t>(t - kLag), k1, s1);
        DecipherStep(cipherRow, p2 + 4 * static_cast<size_t>(t - 2 * kLag), k2, s2);
        DecipherStep(cipherRow, p3 + 4 * static_cast<size_t>(t - 3 * kLag), k3, s3);
      }
      for (; t < words + 3 * kLag; ++t) {  // and end one after the other
        if (t < words + kLag) DecipherStep(cipherRow, p1 + 4 * static_cast<size_t>(t - kLag), k1, s1);
        if (t < words + 2 * kLag) DecipherStep(cipherRow, p2 + 4 * static_cast<size_t>(t - 2 * kLag), k2, s2);
        DecipherStep(cipherRow, p3 + 4 * static_cast<size_t>(t - 3 * kLag), k3, s3);
      }
    }
  }
  for (; block < count; ++block) {
    DecipherBlock(base + static_cast<size_t>(block) * blockLength, blockLength, firstKey + block);
  }
}

void EncipherBlock(void* data, uint32_t length, uint32_t key) {
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint32_t* cipherRow = vcrypt::kCipherRow;
  uint32_t s = vcrypt::kCipherStart;
  for (uint32_t words = length / 4; words != 0; --words, p += 4) {
    uint32_t word = vformat::Load32(p);
    vcrypt::CipherStep<true>(word, key, s, cipherRow[key & 0xFFu]);
    vformat::Store32(p, word);
  }
}
