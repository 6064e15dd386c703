// Internal declarations of the decompression module: the decoders that the
// method table of VCompDecompress calls, and the tables the encoders in
// author/encode share with them.
//
// Every decoder has one signature: (output, size, input, input length). On
// entry *size is the output capacity; on return the number of bytes produced.
// A decoder never writes more than the capacity, never reads outside its
// input, reports nothing and keeps no state between calls: damaged input just
// produces fewer (or wrong) bytes. All are safe to call from several threads.
#pragma once

#include <stdint.h>

#include "vapi.h"

// The module's source name for allocations.
constexpr const char* kCompSource = "VComp";

typedef void (*CompDecoder)(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);

// One entry of the method table: a bit of the method byte and its decoder.
struct CompMethod {
  uint8_t bit;
  CompDecoder decoder;
};

// The method table in the order a packer applies the methods (sound coding,
// then Huffman, then implode); decompression walks it from the last entry.
constexpr uint32_t kCompMethodCount = 4;
extern const CompMethod kCompMethods[kCompMethodCount];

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
