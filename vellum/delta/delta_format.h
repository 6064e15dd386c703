// The delta entry: one file of a patch archive that turns one version of an
// installed file into the next. The runner's reader (vellum/delta) and the
// authoring kit's writer (author/delta) share this one definition.
//
// Format notes. All numbers are little-endian.
//
//   offset  size  field
//        0     4  magic, kDeltaMagic (the bytes 'V' 'D' 'L' 0x1A)
//        4     2  version, kDeltaVersion
//        6     2  codec, DeltaCodec
//        8     4  source size: the installed file the delta applies to
//       12     4  target size: the file it makes
//       16    32  source SHA-256
//       48    32  target SHA-256
//       80     -  the codec's data, to the entry's end
//
// The codec's data:
//   kCodecPrefix: one zstd frame (its content size in its header, equal to
//     the target size) decoded with the source's bytes as a referenced
//     prefix, so its matches reach back into the old file. The decoder
//     holds the source whole: the codec is used only for sources up to
//     kPrefixSourceMost bytes, and frames whose window passes
//     kPrefixWindowLogMost are refused.
//   kCodecCopyAdd: three lengths (4 bytes each: the control, the diff and
//     the extra stream's packed bytes), then the three streams in that
//     order, each one zstd frame. The control stream is a run of triples
//     (add, copy, seek), 4 bytes each, add and copy unsigned, seek signed:
//       the next `add` target bytes are diff bytes added (modulo 256) to
//       the source's bytes at the source position, which then moves on by
//       `add`; the next `copy` target bytes are extra bytes as they are;
//       then the source position moves by `seek`.
//     Every add range lies within the source, the position stays within
//     [0, source size], add + copy is not 0 but in the first triple (which
//     may only seek), and the triples make exactly the target size. Each stream's frame window is at most
//     kCopyAddWindowLogMost, so the three decoders' memory is bounded
//     whatever the sizes.
//
// A delta is always applied to a file whose size and digest are the
// source's, and its result is taken only when size and digest are the
// target's: a repeated run finds the target and does nothing, a file the
// user changed is never overwritten in silence.
#pragma once

#include <stdint.h>

#include "file/format.h"

namespace vdelta {

constexpr uint32_t kDeltaMagic = 0x1A4C4456u;  // "VDL\x1A"
constexpr uint16_t kDeltaVersion = 1;

enum DeltaCodec : uint16_t {
  kCodecPrefix = 1,   // zstd with the source as a referenced prefix
  kCodecCopyAdd = 2,  // control triples, diff and extra bytes, each zstd
};

constexpr uint32_t kDigestBytes = 32;  // SHA-256

// Field offsets of the header.
constexpr uint32_t kHeaderMagic = 0;
constexpr uint32_t kHeaderVersion = 4;
constexpr uint32_t kHeaderCodec = 6;
constexpr uint32_t kHeaderSourceSize = 8;
constexpr uint32_t kHeaderTargetSize = 12;
constexpr uint32_t kHeaderSourceDigest = 16;
constexpr uint32_t kHeaderTargetDigest = 48;
constexpr uint32_t kHeaderSize = 80;

// kCodecCopyAdd: the three stream lengths after the header, and a triple.
constexpr uint32_t kCopyAddLengthsSize = 12;
constexpr uint32_t kTripleSize = 12;

// The largest source the prefix codec is used for (the runner holds it
// whole, beside the decoder's window of at most the target's size).
constexpr uint32_t kPrefixSourceMost = 64u << 20;
// The widest window a prefix frame may ask for: 2^27 covers a source and a
// target of kPrefixSourceMost each.
constexpr uint32_t kPrefixWindowLogMost = 27;
// The widest window a stream of kCodecCopyAdd may ask for (8 MB a stream).
constexpr uint32_t kCopyAddWindowLogMost = 23;

// The header as numbers.
struct DeltaHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t codec;
  uint32_t sourceSize;
  uint32_t targetSize;
  uint8_t sourceDigest[kDigestBytes];
  uint8_t targetDigest[kDigestBytes];
};

inline DeltaHeader DecodeDeltaHeader(const uint8_t* p) {
  DeltaHeader h{};
  h.magic = vformat::Load32(p + kHeaderMagic);
  h.version = vformat::Load16(p + kHeaderVersion);
  h.codec = vformat::Load16(p + kHeaderCodec);
  h.sourceSize = vformat::Load32(p + kHeaderSourceSize);
  h.targetSize = vformat::Load32(p + kHeaderTargetSize);
  for (uint32_t i = 0; i < kDigestBytes; ++i) {
    h.sourceDigest[i] = p[kHeaderSourceDigest + i];
    h.targetDigest[i] = p[kHeaderTargetDigest + i];
  }
  return h;
}

inline void EncodeDeltaHeader(const DeltaHeader& h, uint8_t* p) {
  vformat::Store32(p + kHeaderMagic, h.magic);
  vformat::Store16(p + kHeaderVersion, h.version);
  vformat::Store16(p + kHeaderCodec, h.codec);
  vformat::Store32(p + kHeaderSourceSize, h.sourceSize);
  vformat::Store32(p + kHeaderTargetSize, h.targetSize);
  for (uint32_t i = 0; i < kDigestBytes; ++i) {
    p[kHeaderSourceDigest + i] = h.sourceDigest[i];
    p[kHeaderTargetDigest + i] = h.targetDigest[i];
  }
}

// Whether a header is one this reader knows: magic, version, codec.
inline bool KnownDeltaHeader(const DeltaHeader& h) {
  return h.magic == kDeltaMagic && h.version == kDeltaVersion &&
         (h.codec == kCodecPrefix || h.codec == kCodecCopyAdd);
}

// The name of the whole copy that a patch made with a fallback carries
// beside a delta entry NAME: NAME followed by this. '|' is a character no
// Windows file name holds, so the name never meets a file of a release.
inline constexpr char kFallbackSuffix[] = "|whole";

}  // namespace vdelta
