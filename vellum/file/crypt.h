// The crypt table, the name hash and the table cipher: the one definition of
// every constant that reader and writer share. An archive can only be read
// with the constants it was written with, so none of them may ever change:
// tests/file/known_vectors_test.cpp and the committed archives of
// tests/file/known hold their known answers.
//
// Thread safety: everything here depends only on the constant table and the
// arguments; nothing takes a lock or allocates.
#pragma once

#include <stdint.h>

namespace vcrypt {

// ---- Generator of the crypt table ------------------------------------------
// Format notes. The table comes from a linear congruential generator with a
// state x of 32 bits, started at the seed:
//
//   x = (x * M + C) mod N, every step in unsigned 32-bit arithmetic
//
// with N the prime 2^21 + 387 and M = 1580, C and the seed below N. Every
// state lies below N, so no product passes (N - 1) * M + C < 2^32: the 32-bit
// step never wraps and gives the exact value, the same in any arithmetic of
// 32 bits or more.
//
// Why these. M is a primitive root of N, so from any state but the fixed
// point C / (1 - M) the sequence has the full period N - 1 (2,097,538
// values); since N is not a power of two, the low 16 bits that the table
// keeps run with that period too (a power-of-two modulus would cycle its
// low 16 bits within 2^16 steps). N near 2^21 and M near its square root
// are the balance that the bound leaves: successive pairs of values then
// fall on a fine lattice (in the spectral test, 0.93 of the best possible
// for this N in two dimensions and 0.93 in three), which a larger N, forcing
// a smaller M, would coarsen. N = 32 * 2^16 + 387, so over the period the low
// 16 bits take each value 32 or 33 times.
constexpr uint32_t kGeneratorSeed = 0x000A61F3u;
constexpr uint32_t kGeneratorMultiplier = 1580u;       // M
constexpr uint32_t kGeneratorIncrement = 0x0013D5A7u;  // C
constexpr uint32_t kGeneratorModulus = 0x00200183u;    // N = 2^21 + 387
static_assert(static_cast<uint64_t>(kGeneratorModulus - 1) * kGeneratorMultiplier +
                      kGeneratorIncrement < (uint64_t{1} << 32),
              "every step of the generator must stay below 2^32");
static_assert(kGeneratorSeed < kGeneratorModulus && kGeneratorIncrement < kGeneratorModulus,
              "the seed is a state: below N");

constexpr uint32_t kSubTableSize = 256;
constexpr uint32_t kSubTables = 5;  // hash types 0..3 and the cipher
constexpr uint32_t kTableWords = kSubTableSize * kSubTables;
constexpr uint32_t kCipherSubTable = 4;

// ---- Name hash ---------------------------------------------------------------
// A = (A + B) ^ T[type * 256 + u]; B = B * P + u + A + Q, with u the byte
// upper-cased (a-z only).
constexpr uint32_t kHashStartA = 0x78B546A2u;
constexpr uint32_t kHashStartB = 0x741D84C1u;
constexpr uint32_t kHashMultiplier = 0x65B36E9Bu;  // P
constexpr uint32_t kHashIncrement = 0xBA627E1Au;   // Q

// Hash types.
constexpr uint32_t kHashTypeSlot = 0;  // slot in the hash table
constexpr uint32_t kHashTypeA = 1; // HashEntry.nameHashA
constexpr uint32_t kHashTypeB = 2; // HashEntry.nameHashB
constexpr uint32_t kHashTypeKey = 3; // table and file keys

// ---- Cipher ------------------------------------------------------------------
// Per word: S += T[1024 + (key & 0xFF)]; plain = word ^ (key + S);
// key = (key >> R) | ((~key << L) + K); S = S * P2 + plain + Q2.
constexpr uint32_t kCipherStart = 0xDAAFD494u;       // S
constexpr uint32_t kCipherRightShift = 13;           // R
constexpr uint32_t kCipherLeftShift = 19;            // L
constexpr uint32_t kCipherKeyIncrement = 0x66880709u;  // K
constexpr uint32_t kCipherMultiplier = 0xF87ED79Fu;  // P2
constexpr uint32_t kCipherIncrement = 0x2FD9B7CEu;   // Q2

// (~key << L) + K equals (all ones above bit L) + K - (key << L), since the
// low L bits of ~key << L are 0: the key step without the NOT.
constexpr uint32_t kCipherKeyConstant = (~0u << kCipherLeftShift) + kCipherKeyIncrement;

// One word of the cipher: the one definition of its step, for every path.
// `Word` is uint32_t for one word, or a vector of uint32_t lanes (the
// compiler's vector extension, whose operators work lane by lane) for words
// of several blocks side by side. `tableWord` is the cipher sub-table's word
// for the low byte of `key` as it is on entry (a gather, for lanes). Then:
//
//   S += tableWord;  out = word ^ (key + S);
//   key = (key >> R) | ((~key << L) + K);  S = S * P2 + plain + Q2
//
// with plain the word after the step when deciphering, before it when
// enciphering. `word` is replaced by out. Everything goes by reference, so a
// vector never passes by value (which, compiled for a processor without the
// vector registers, would change how it is passed).
template <bool kEncipher, typename Word>
inline void CipherStep(Word& word, Word& key, Word& s, const Word& tableWord) {
  s += tableWord;
  const Word in = word;
  word = in ^ (key + s);
  key = (key >> kCipherRightShift) | (kCipherKeyConstant - (key << kCipherLeftShift));
  s = s * kCipherMultiplier + (kEncipher ? in : word) + kCipherIncrement;
}

struct CryptTable {
  uint32_t words[kTableWords];
};

// The table that the generator started at `seed` gives: index-major,
// sub-table-minor, each word made of the low 16 bits of two successive
// values (the first becomes the high half). Evaluated by the compiler.
constexpr CryptTable GenerateCryptTable(uint32_t seed) {
  CryptTable table{};
  uint32_t x = seed;
  for (uint32_t i = 0; i < kSubTableSize; ++i) {
    for (uint32_t t = 0; t < kSubTables; ++t) {
      x = (x * kGeneratorMultiplier + kGeneratorIncrement) % kGeneratorModulus;
      const uint32_t a = x;
      x = (x * kGeneratorMultiplier + kGeneratorIncrement) % kGeneratorModulus;
      const uint32_t b = x;
      table.words[t * kSubTableSize + i] = ((a & 0xFFFFu) << 16) | (b & 0xFFFFu);
    }
  }
  return table;
}

// The process's crypt table: constant data, made at compile time, one
// definition for the whole program.
inline constexpr CryptTable kCryptTable = GenerateCryptTable(kGeneratorSeed);
// The cipher's sub-table.
inline constexpr const uint32_t* kCipherRow = kCryptTable.words + kCipherSubTable * kSubTableSize;

}  // namespace vcrypt

// The name hash of the given type (0 to 3) of a NUL-terminated name. A null
// name hashes as the empty one (the start value of A).
uint32_t HashName(const char* name, uint32_t hashType);

// Deciphers length / 4 little-endian words in place; the 0 to 3 bytes after
// the last whole word are left alone.
void DecipherBlock(void* data, uint32_t length, uint32_t key);

// DecipherBlock over `count` blocks of `blockLength` bytes that follow each
// other, block i with key firstKey + i (32-bit wrap): the same result, with
// blocks deciphered side by side (each block's chain of key and accumulator
// depends on nothing but itself). Takes the widest path that the processor
// has (sixteen lanes, eight lanes, or the four-way scalar one) for as many
// blocks as fill it; every path gives the same bytes.
void DecipherBlocks(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey);

// The scalar path of DecipherBlocks: four blocks at a time in
// general-purpose registers, the rest one by one. Any processor.
void DecipherBlocksFour(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey);

// Whether the processor (and the system, which must save the registers) has
// the 256-bit integer vectors (AVX2) of the eight-lane path. Asked once.
bool CipherHasEightLanes();

// The eight-lane path of DecipherBlocks: eight blocks at a time, one in each
// 32-bit lane of 256-bit vectors, the rest of the blocks on the scalar path.
// REQUIRES: CipherHasEightLanes().
void DecipherBlocksEight(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey);

// Whether the processor (and the system) has the 512-bit integer vectors
// (AVX-512F) of the sixteen-lane path. Asked once.
bool CipherHasSixteenLanes();

// The sixteen-lane path of DecipherBlocks: sixteen blocks at a time, one in
// each 32-bit lane of 512-bit vectors, the rest of the blocks on the
// narrower paths. REQUIRES: CipherHasSixteenLanes().
void DecipherBlocksSixteen(void* data, uint32_t blockLength, uint32_t count, uint32_t firstKey);

// One step of the cipher on the word at `word`, with the block's key and
// accumulator carried from word to word; `cipherRow` is the cipher's
// sub-table. The building block of the side-by-side paths.
void DecipherStep(const uint32_t* cipherRow, uint8_t* word, uint32_t& key, uint32_t& s);

// The exact inverse of DecipherBlock, for the writer.
void EncipherBlock(void* data, uint32_t length, uint32_t key);

// The part of `name` after its last ':' or '\' (the whole name when it has
// neither; "" when it ends in one).
const char* BaseName(const char* name);

// The key of a file: HashName(base name, 3), and with BLOCK_FIX_KEY
// (key + offset from the archive's start) ^ fileSize.
uint32_t FileKey(const char* name, uint32_t flags, uint32_t archiveRelativeOffset,
                 uint32_t fileSize);

// Keys of the two tables.
uint32_t HashTableKey();
uint32_t BlockTableKey();
