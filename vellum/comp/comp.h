// Internal declarations of the decompression module: the method table, the
// decoders that VCompDecompress calls through it, and what the encoders in
// author/encode share with them.
//
// Every decoder has one signature: (output, size, input, input length). On
// entry *size is the output capacity; on return the number of bytes produced.
// A decoder never writes more than the capacity, never reads outside its
// input, reports nothing and keeps no state between calls: damaged input just
// produces fewer (or wrong) bytes. All are safe to call from several threads.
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
};

// In the order a packer applies the methods (sound coding, then Huffman,
// then implode); decompression walks it from the last entry.
inline constexpr CompMethod kCompMethods[] = {
    {VCOMP_ADPCM_MONO, "adpcm-mono", DecompressAdpcmMono, 1},
    {VCOMP_ADPCM_STEREO, "adpcm-stereo", DecompressAdpcmStereo, 2},
    {VCOMP_HUFFMAN, "huffman", DecompressHuffman, 0},
    {VCOMP_IMPLODE, "implode", DecompressImplode, 0},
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

// The entry of a name, or null.
inline const CompMethod* CompMethodNamed(const char* name) {
  for (const CompMethod& method : kCompMethods) {
    if (strcmp(method.name, name) == 0) return &method;
  }
  return nullptr;
}

// The method sets a packer can be asked for: every set of entries with at
// most one sound method, as method bytes, the empty set (0) first, then in
// the order of counting up over the entries (the first entry the lowest).
constexpr uint32_t CompMethodSetCount() {
  uint32_t count = 0;
  for (uint32_t set = 0; set < (1u << kCompMethodCount); ++set) {
    uint32_t sounds = 0;
    for (uint32_t i = 0; i < kCompMethodCount; ++i) {
      if ((set >> i & 1u) != 0 && kCompMethods[i].soundChannels != 0) ++sounds;
    }
    if (sounds <= 1) ++count;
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
    uint32_t sounds = 0;
    uint8_t bits = 0;
    for (uint32_t i = 0; i < kCompMethodCount; ++i) {
      if ((set >> i & 1u) == 0) continue;
      bits = static_cast<uint8_t>(bits | kCompMethods[i].bit);
      if (kCompMethods[i].soundChannels != 0) ++sounds;
    }
    if (sounds <= 1) sets.bytes[next++] = bits;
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
