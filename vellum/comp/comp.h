// Internal declarations of the decompression module: the method table, the
// decoders that VCompDecompress calls through it, and what the encoders in
// author/encode share with them.
//
// Every decoder has one signature: (output, size, input, input length). On
// entry *size is the output capacity; on return the number of bytes produced.
// A decoder never writes more than the capacity, never reads outside its
// input, reports nothing and keeps no state between calls (zstd's keeps a
// spare decoding context, which changes nothing it produces): damaged input
// just produces fewer (or wrong) bytes. All are safe to call from several
// threads.
#pragma once

#include <stdint.h>
#include <string.h>

#include "vapi.h"

// The module's source name for allocations.
constexpr const char* kCompSource = "VComp";

typedef void (*CompDecoder)(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);

// Implode: through the explode routine, with a work buffer from VMemAlloc.
void DecompressImplode(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);
// Adaptive Huffman code over the byte values, an end code and a new-literal
// code; the first byte of the stream picks the weight table (huffman_tree.h).
void DecompressHuffman(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);
// 16-bit PCM from one-byte ADPCM codes (adpcm_format.h), one or two channels.
void DecompressAdpcmMono(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);
void DecompressAdpcmStereo(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);
// zstd frames that together give the block (zstd_decoder.cpp): all of it or,
// for a damaged frame or one that would pass the capacity, nothing (0).
void DecompressZstd(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);

// The decoder both ADPCM methods share. Returns the bytes written (whole
// samples only). An input shorter than its header and initial samples gives 0.
uint32_t AdpcmDecode(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength,
                     uint32_t channels);

// ---- The method table ----------------------------------------------------------
// The one list of the packing methods of a method byte. Everything that
// knows the methods reads it: the dispatch (decompress.cpp), the packer and
// its encoders (author/encode/pack_methods.h, which lists an encoder for
// each entry and checks at compile time that it lists the same bits in the
// same order), vlm's names and help, the fuzz seeders and the round trips.
// Adding a method is a bit in vapi.h, an entry here with its decoder, and its
// encoder's entry.
struct CompMethod {
  uint8_t bit;          // its bit of the method byte (VCOMP_*)
  const char* name;     // what vlm and the tests call it
  CompDecoder decoder;
  // Channels of 16-bit sound for a sound coder (1 or 2); 0 for a method that
  // suits any data. Sound coding loses detail, needs whole frames and is
  // applied first; a block has at most one sound method.
  uint8_t soundChannels;
  // The methods a packer never applies together with this one (a block
  // that has them is still unpacked, in table order).
  uint8_t excludes;
};

// In the order a packer applies the methods (sound coding, then Huffman,
// then implode, then zstd); decompression walks it from the last entry.
// zstd codes a whole sector with its own matches and entropy code, so it
// comes last, as a general packer does, and excludes Huffman and implode:
// after them it meets packed bits with nothing left to find, before them
// it leaves them nothing. After a sound coder it packs the codes.
inline constexpr CompMethod kCompMethods[] = {
    {VCOMP_ADPCM_MONO, "adpcm-mono", DecompressAdpcmMono, 1, 0},
    {VCOMP_ADPCM_STEREO, "adpcm-stereo", DecompressAdpcmStereo, 2, 0},
    {VCOMP_HUFFMAN, "huffman", DecompressHuffman, 0, 0},
    {VCOMP_IMPLODE, "implode", DecompressImplode, 0, 0},
    {VCOMP_ZSTD, "zstd", DecompressZstd, 0, VCOMP_HUFFMAN | VCOMP_IMPLODE},
};
constexpr uint32_t kCompMethodCount = sizeof kCompMethods / sizeof kCompMethods[0];

// The bits of every method, and of the sound methods.
constexpr uint8_t CompMethodBits(bool soundOnly) {
  uint8_t bits = 0;
  for (const CompMethod& method : kCompMethods) {
    if (!soundOnly || method.soundChannels != 0) bits = static_cast<uint8_t>(bits | method.bit);
  }
  return bits;
}
constexpr uint8_t kCompKnownBits = CompMethodBits(false);
constexpr uint8_t kCompSoundBits = CompMethodBits(true);

// Whether a packer may apply methods `a` and `b` to one block: not two sound
// coders (a sound is coded one way), nor two that one of them excludes.
constexpr bool CompMethodsCombine(const CompMethod& a, const CompMethod& b) {
  if (a.soundChannels != 0 && b.soundChannels != 0) return false;
  return (a.excludes & b.bit) == 0 && (b.excludes & a.bit) == 0;
}

// The entry of a name, or null.
inline const CompMethod* CompMethodNamed(const char* name) {
  for (const CompMethod& method : kCompMethods) {
    if (strcmp(method.name, name) == 0) return &method;
  }
  return nullptr;
}

// The method sets a packer can be asked for: every set of entries that
// combine pairwise (CompMethodsCombine), as method bytes, the empty set (0)
// first, then in the order of counting up over the entries (the first entry
// the lowest).
constexpr bool CompMethodSetCombines(uint32_t set) {
  for (uint32_t i = 0; i < kCompMethodCount; ++i) {
    for (uint32_t j = i + 1; j < kCompMethodCount; ++j) {
      if ((set >> i & 1u) != 0 && (set >> j & 1u) != 0 &&
          !CompMethodsCombine(kCompMethods[i], kCompMethods[j]))
        return false;
    }
  }
  return true;
}
constexpr uint32_t CompMethodSetCount() {
  uint32_t count = 0;
  for (uint32_t set = 0; set < (1u << kCompMethodCount); ++set) {
    if (CompMethodSetCombines(set)) ++count;
  }
  return count;
}
struct CompMethodSets {
  uint8_t bytes[CompMethodSetCount()];
};
constexpr CompMethodSets MakeCompMethodSets() {
  CompMethodSets sets{};
  uint32_t next = 0;
  for (uint32_t set = 0; set < (1u << kCompMethodCount); ++set) {
    if (!CompMethodSetCombines(set)) continue;
    uint8_t bits = 0;
    for (uint32_t i = 0; i < kCompMethodCount; ++i) {
      if ((set >> i & 1u) != 0) bits = static_cast<uint8_t>(bits | kCompMethods[i].bit);
    }
    sets.bytes[next++] = bits;
  }
  return sets;
}
inline constexpr CompMethodSets kCompMethodSets = MakeCompMethodSets();

// The sound method among `bits`, or null.
inline const CompMethod* CompSoundMethodOf(uint8_t bits) {
  for (const CompMethod& method : kCompMethods) {
    if ((bits & method.bit) != 0 && method.soundChannels != 0) return &method;
  }
  return nullptr;
}
