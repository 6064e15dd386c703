// The sixteen-lane path of DecipherBlocks: sixteen blocks deciphered at once,
// one in each 32-bit lane of 512-bit vectors (AVX-512F).
//
// The table word without a gather. After a block's first word, the key that
// indexes the table is always key = (k >> R) | (K' - (k << L)) of the key k
// before it; its low 8 bits are bits R to R + 7 of k or'ed with the low 8
// bits of K' (the subtraction leaves the low L >= 8 bits of K' alone), which
// are 0x09. Bits 0 and 3 of every index past the first word are therefore
// set, and only 64 words of the cipher's sub-table are ever read there. They
// are laid out in four vectors of sixteen words, two pairs that a permute of
// two vectors reads with the low 5 bits of its index: bits 2, 1, 4, 5 and 6
// of the key in that order, which one shift and one bitwise select make;
// bit 7 of the key picks the pair. The first word of each block, with any
// index, is fetched by a gather.
//
// Words move between the blocks and the lanes sixteen at a time: sixteen
// loads of sixteen consecutive words (a row per block), a 16 x 16 transpose
// so that vector j holds word j of every block, sixteen steps, the transpose
// back and sixteen stores. Words of a block past its last multiple of
// sixteen, and blocks past the last multiple of sixteen, go the other paths.
//
// The functions carry the target attribute, so the rest of the library is
// built for any processor; CipherHasSixteenLanes decides at run time.
#include <stddef.h>

// Some compilers' 512-bit intrinsics start their results from a deliberately
// uninitialized vector, which -Wuninitialized reports once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "file/crypt.h"

#define VELLUM_AVX512 __attribute__((target("avx512f")))
// Inlined whole, so that the sixteen vectors of a group stay in registers.
#define VELLUM_AVX512_INLINE inline __attribute__((target("avx512f"), always_inline))

namespace {

constexpr uint32_t kIndexBits = 0x09;  // the index bits that every key past the first has
static_assert(vcrypt::kCipherLeftShift >= 8 && (vcrypt::kCipherKeyConstant & 0xFFu) == kIndexBits,
              "the low byte of every key past the first has bits 0 and 3 set");

// The 64 words of the cipher's sub-table that keys past the first index,
// each plus the accumulator's increment Q2 (see DecipherSixteen): entry v
// holds the word at the index whose bits 2, 1, 4, 5, 6 and 7 are bits 0 to 5
// of v.
struct Row64 {
  alignas(64) uint32_t words[64];
};
constexpr Row64 MakeRow64() {
  Row64 r{};
  for (uint32_t v = 0; v < 64; ++v) {
    r.words[v] = vcrypt::kCipherRow[kIndexBits | (v & 1u) << 2 | (v & 2u) | (v >> 2) << 4] + vcrypt::kCipherIncrement;
  }
  return r;
}
constexpr Row64 kRow64 = MakeRow64();

// Sixteen 32-bit words, one per lane, with the operators of uint32_t lane by
// lane: the Word of CipherStep on this path.
typedef uint32_t Lanes __attribute__((vector_size(64)));

// Transposes the 16 x 16 matrix of 32-bit words held in r[0..15] (row i in
// r[i]): pairs of rows interleaved by words, then by pairs of words, then the
// 128-bit quarters exchanged in two rounds.
VELLUM_AVX512_INLINE void Transpose16(__m512i r[16]) {
  __m512i t[16];
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4g + c], quarter k: column 4k + c of rows 4g to 4g + 3.
  __m512i u[16];
#pragma GCC unroll 4
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x88);
    const __m512i v1 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xDD);
    const __m512i w0 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x88);
    const __m512i w1 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xDD);
    r[c] = _mm512_shuffle_i32x4(v0, w0, 0x88);
    r[4 + c] = _mm512_shuffle_i32x4(v1, w1, 0x88);
    r[8 + c] = _mm512_shuffle_i32x4(v0, w0, 0xDD);
    r[12 + c] = _mm512_shuffle_i32x4(v1, w1, 0xDD);
  }
}

// The table word of every lane's key, for keys past a block's first word:
// the permute index takes bit 1 from the key and its other bits from the key
// shifted right by 2 (0xE4: the third operand's bits pick the first's, the
// rest come from the second).
VELLUM_AVX512_INLINE Lanes TableWord(const Lanes& key, const __m512i row[4]) {
  const __m512i k = reinterpret_cast<__m512i>(key);
  const __m512i index = _mm512_ternarylogic_epi32(k, _mm512_srli_epi32(k, 2), _mm512_set1_epi32(2), 0xE4);
  const __m512i low = _mm512_permutex2var_epi32(row[0], index, row[1]);
  const __m512i high = _mm512_permutex2var_epi32(row[2], index, row[3]);
  const __mmask16 upper = _mm512_test_epi32_mask(k, _mm512_set1_epi32(0x80));
  return reinterpret_cast<Lanes>(_mm512_mask_blend_epi32(upper, low, high));
}

// Sixteen blocks from `first`, `blockLength` bytes apart, block i with key
// firstKey + i.
//
// The loop carries the accumulator less Q2 and adds Q2 to every table word,
// which leaves the sum that each step starts from as it is; the step's own
// "+ Q2" and the "- Q2" after it then cancel, one addition fewer a word.
VELLUM_AVX512 void DecipherSixteen(uint8_t* first, uint32_t blockLength, uint32_t firstKey) {
  __m512i row[4];
  for (int i = 0; i < 4; ++i) row[i] = _mm512_load_si512(kRow64.words + 16 * i);
  Lanes key = firstKey + Lanes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Lanes s = Lanes{} + (vcrypt::kCipherStart - vcrypt::kCipherIncrement);
  // The first word's index may be anything.
  Lanes tableWord = reinterpret_cast<Lanes>(_mm512_i32gather_epi32(reinterpret_cast<__m512i>(key & 0xFFu),
                                                                   vcrypt::kCipherRow, 4)) +
                    vcrypt::kCipherIncrement;

  const size_t words = blockLength / 4;
  const size_t whole = words / 16 * 16;
  uint8_t* blocks[16];
  for (size_t lane = 0; lane < 16; ++lane) blocks[lane] = first + lane * blockLength;

  for (size_t at = 0; at < whole * 4; at += 64) {
    __m512i w[16];
#pragma GCC unroll 16
    for (size_t lane = 0; lane < 16; ++lane) w[lane] = _mm512_loadu_si512(blocks[lane] + at);
    Transpose16(w);
#pragma GCC unroll 16
    for (__m512i& word : w) {
      Lanes value = reinterpret_cast<Lanes>(word);
      vcrypt::CipherStep<false>(value, key, s, tableWord);
      s -= vcrypt::kCipherIncrement;
      tableWord = TableWord(key, row);
      word = reinterpret_cast<__m512i>(value);
    }
    Transpose16(w);
#pragma GCC unroll 16
    for (size_t lane = 0; lane < 16; ++lane) _mm512_storeu_si512(blocks[lane] + at, w[lane]);
  }

  for (size_t lane = 0; lane < 16 && whole < words; ++lane) {
    uint32_t laneKey = key[lane];
    uint32_t laneSum = s[lane] + vcrypt::kCipherIncrement;
    for (size_t t = whole; t < words; ++t) DecipherStep(vcrypt::kCipherRow, blocks[lane] + 4 * t, laneKey, laneSum);
  }
}

bool ProcessorHasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}

}  // namespace

bool CipherHasSixteenLanes() {
  static const bool has = ProcessorHasAvx512();
  return has;
}

void DecipherBlocksSixteen(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey) {
  uint8_t* base = static_cast<uint8_t*>(data);
  uint32_t block = 0;
  for (; count - block >= 16; block += 16)
    DecipherSixteen(base + static_cast<size_t>(block) * blockLength, blockLength, firstKey + block);
  if (block < count) {
    DecipherBlocks(base + static_cast<size_t>(block) * blockLength, blockLength, count - block, firstKey + block);
  }
}

#pragma GCC diagnostic pop
