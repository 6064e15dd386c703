// The table cipher over 32-bit little-endian words. Both directions keep the
// same accumulator: it takes in the plain word, so enciphering feeds it the
// word before it is changed and deciphering the word after.
#include "file/crypt.h"
#include "file/format.h"

namespace {

inline uint32_t NextKey(uint32_t key) {
  return (key >> vcrypt::kCipherRightShift) |
         ((~key << vcrypt::kCipherLeftShift) + vcrypt::kCipherKeyIncrement);
}

}  // namespace

void DecipherBlock(void* data, uint32_t length, uint32_t key) {
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint32_t* cipherRow = vcrypt::kCryptTable.words + vcrypt::kCipherSubTable * vcrypt::kSubTableSize;
  uint32_t s = vcrypt::kCipherStart;
  for (uint32_t words = length / 4; words != 0; --words, p += 4) {
    s += cipherRow[key & 0xFFu];
    const uint32_t plain = vformat::Load32(p) ^ (key + s);
    vformat::Store32(p, plain);
    key = NextKey(key);
    s = s * vcrypt::kCipherMultiplier + plain + vcrypt::kCipherIncrement;
  }
}

void EncipherBlock(void* data, uint32_t length, uint32_t key) {
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint32_t* cipherRow = vcrypt::kCryptTable.words + vcrypt::kCipherSubTable * vcrypt::kSubTableSize;
  uint32_t s = vcrypt::kCipherStart;
  for (uint32_t words = length / 4; words != 0; --words, p += 4) {
    s += cipherRow[key & 0xFFu];
    const uint32_t plain = vformat::Load32(p);
    vformat::Store32(p, plain ^ (key + s));
    key = NextKey(key);
    s = s * vcrypt::kCipherMultiplier + plain + vcrypt::kCipherIncrement;
  }
}
