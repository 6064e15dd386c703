// The packer's side of the method table: for each entry of the library's
// kCompMethods (comp/comp.h) the encoder that PackSector runs, and for the
// sound coders what their codes decode to. The library's decoders know
// nothing of these; this table lists the same bits in the same order, which
// the compiler checks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "comp/comp.h"
#include "encode.h"

namespace vencode {

// Codes the `size` bytes at `data` (the sector, or what the methods before
// this one made of it) into `out`; false when the method cannot code them.
// `applied` holds the methods applied before it: Huffman picks its starting
// tables by the sound coder's width.
using MethodEncoder = bool (*)(const uint8_t* data, size_t size, uint8_t applied,
                               const PackOptions& options, std::vector<uint8_t>& out);
// What a sound coder's codes for `size` bytes of PCM decode to (it loses
// detail); false when it cannot code them.
using SoundReconstruction = bool (*)(const uint8_t* pcm, size_t size, const PackOptions& options,
                                     std::vector<uint8_t>& out);

bool EncodeAdpcmMono(const uint8_t* data, size_t size, uint8_t applied, const PackOptions& options,
                     std::vector<uint8_t>& out);
bool EncodeAdpcmStereo(const uint8_t* data, size_t size, uint8_t applied,
                       const PackOptions& options, std::vector<uint8_t>& out);
bool EncodeHuffmanMethod(const uint8_t* data, size_t size, uint8_t applied,
                         const PackOptions& options, std::vector<uint8_t>& out);
bool EncodeImplodeMethod(const uint8_t* data, size_t size, uint8_t applied,
                         const PackOptions& options, std::vector<uint8_t>& out);
bool EncodeZstdMethod(const uint8_t* data, size_t size, uint8_t applied,
                      const PackOptions& options, std::vector<uint8_t>& out);
bool ReconstructAdpcmMono(const uint8_t* pcm, size_t size, const PackOptions& options,
                          std::vector<uint8_t>& out);
bool ReconstructAdpcmStereo(const uint8_t* pcm, size_t size, const PackOptions& options,
                            std::vector<uint8_t>& out);

struct EncodeMethod {
  uint8_t bit;
  MethodEncoder encode;
  // Sound coders (kCompMethods' soundChannels) only; null for the others.
  // Without one the round trips, which expect a sound's reconstruction, fail.
  SoundReconstruction reconstruct;
  // The level that METHOD:LEVEL sets (vlm's --pack and --compress), from
  // minLevel to maxLevel; null for a method that has none.
  int PackOptions::*level;
  int minLevel;
  int maxLevel;
  // Why the methods of its kCompMethods entry's excludes are refused beside
  // it, for vlm's message; null when it excludes none.
  const char* excludesWhy;
};

// kCompMethods' entries, in its order.
inline constexpr EncodeMethod kEncodeMethods[] = {
    {VCOMP_ADPCM_MONO, EncodeAdpcmMono, ReconstructAdpcmMono, nullptr, 0, 0, nullptr},
    {VCOMP_ADPCM_STEREO, EncodeAdpcmStereo, ReconstructAdpcmStereo, nullptr, 0, 0, nullptr},
    {VCOMP_HUFFMAN, EncodeHuffmanMethod, nullptr, nullptr, 0, 0, nullptr},
    {VCOMP_IMPLODE, EncodeImplodeMethod, nullptr, &PackOptions::implodeLevel, 1, 9, nullptr},
    {VCOMP_ZSTD, EncodeZstdMethod, nullptr, &PackOptions::zstdLevel, kZstdMinLevel, kZstdMaxLevel,
     "zstd packs the whole sector with its own matches and entropy code, and the bits of "
     "Huffman or implode leave it nothing to find; give zstd alone, or after a sound coder"},
};

constexpr bool ListsTheLibrarysMethods() {
  if (sizeof kEncodeMethods / sizeof kEncodeMethods[0] != kCompMethodCount) return false;
  for (uint32_t i = 0; i < kCompMethodCount; ++i) {
    if (kEncodeMethods[i].bit != kCompMethods[i].bit) return false;
    if ((kCompMethods[i].excludes != 0) != (kEncodeMethods[i].excludesWhy != nullptr)) return false;
  }
  return true;
}
static_assert(ListsTheLibrarysMethods(),
              "kEncodeMethods lists the methods of kCompMethods, in its order, with a reason "
              "for each one that excludes others");

// The names of the methods of `bits` in table order, joined by '+'
// ("adpcm-stereo+huffman"); "" for none.
std::string MethodSetName(uint8_t bits);

// What a block that PackSector made from `data` with the method byte
// `methodByte` unpacks to: `data` itself, or the sound coder's
// reconstruction when the byte names a sound method.
std::vector<uint8_t> Unpacked(uint8_t methodByte, const uint8_t* data, size_t size,
                              const PackOptions& options = PackOptions());

}  // namespace vencode
