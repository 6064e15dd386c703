// The eight-lane path of DecipherBlocks: eight blocks deciphered at once, one
// in each 32-bit lane of 256-bit vectors (AVX2).
//
// Each lane runs the cipher's step (vcrypt::CipherStep, the one definition
// that DecipherBlock runs too) on its own key and accumulator, the table
// word of each lane fetched by a gather. Words are moved between the blocks
// and the lanes eight at a time: eight loads of eight consecutive words (one
// row per block), an 8 x 8 transpose so that vector j holds word j of every
// block, eight steps, the transpose back and eight stores. Words of a block
// past its last multiple of eight, and blocks past the last multiple of
// eight, go the scalar way.
//
// The functions carry the target attribute, so the rest of the library is
// built for any processor; CipherHasEightLanes decides at run time.
#include <immintrin.h>
#include <stddef.h>

#include "file/crypt.h"

#define VELLUM_AVX2 __attribute__((target("avx2")))

namespace {

// Transposes the 8 x 8 matrix of 32-bit words held in r[0..7] (row i in r[i]).
VELLUM_AVX2 inline void Transpose8(__m256i r[8]) {
  const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i a1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i a3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i a5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i a7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2);
  const __m256i b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3);
  const __m256i b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6);
  const __m256i b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7);
  const __m256i b7 = _mm256_unpackhi_epi64(a5, a7);
  r[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  r[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  r[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  r[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// Eight 32-bit words, one per lane, with the operators of uint32_t lane by
// lane: the Word of CipherStep on this path.
typedef uint32_t Lanes __attribute__((vector_size(32)));

// Eight blocks from `first`, `blockLength` bytes apart, block i with key
// firstKey + i.
VELLUM_AVX2 void DecipherEight(uint8_t* first, uint32_t blockLength, uint32_t firstKey) {
  const int* row = reinterpret_cast<const int*>(vcrypt::kCipherRow);
  Lanes key = firstKey + Lanes{0, 1, 2, 3, 4, 5, 6, 7};
  Lanes s = Lanes{} + vcrypt::kCipherStart;

  const size_t words = blockLength / 4;
  const size_t whole = words / 8 * 8;
  uint8_t* blocks[8];
  for (size_t lane = 0; lane < 8; ++lane) blocks[lane] = first + lane * blockLength;

  for (size_t at = 0; at < whole * 4; at += 32) {
    __m256i w[8];
    for (size_t lane = 0; lane < 8; ++lane)
      w[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + at));
    Transpose8(w);
    for (__m256i& word : w) {
      const Lanes tableWord = reinterpret_cast<Lanes>(
          _mm256_i32gather_epi32(row, reinterpret_cast<__m256i>(key & 0xFFu), 4));
      Lanes value = reinterpret_cast<Lanes>(word);
      vcrypt::CipherStep<false>(value, key, s, tableWord);
      word = reinterpret_cast<__m256i>(value);
    }
    Transpose8(w);
    for (size_t lane = 0; lane < 8; ++lane)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[lane] + at), w[lane]);
  }

  for (size_t lane = 0; lane < 8 && whole < words; ++lane) {
    uint32_t laneKey = key[lane];
    uint32_t laneSum = s[lane];
    for (size_t t = whole; t < words; ++t)
      DecipherStep(vcrypt::kCipherRow, blocks[lane] + 4 * t, laneKey, laneSum);
  }
}

bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

bool CipherHasEightLanes() {
  static const bool has = ProcessorHasAvx2();
  return has;
}

void DecipherBlocksEight(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey) {
  uint8_t* base = static_cast<uint8_t*>(data);
  uint32_t block = 0;
  for (; count - block >= 8; block += 8)
    DecipherEight(base + static_cast<size_t>(block) * blockLength, blockLength, firstKey + block);
  if (block < count)
    DecipherBlocksFour(base + static_cast<size_t>(block) * blockLength, blockLength, count - block,
                       firstKey + block);
}
