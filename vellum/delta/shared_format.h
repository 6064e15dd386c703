// The shared entry: one file of a patch archive that carries many small
// files packed together, so that they share one packing context and one
// entry of the archive's tables instead of one each. A "shared NAME" line
// writes the piece NAME of it. The runner's reader (vellum/delta) and the
// authoring kit's writer (author/delta) share this one definition.
//
// Format notes. All numbers are little-endian.
//
//   offset  size  field
//        0     4  magic, kSharedMagic (the bytes 'V' 'S' 'E' 0x1A)
//        4     2  version, kSharedVersion
//        6     2  0
//        8     4  piece count
//       12     4  the index's bytes unpacked (at most kSharedIndexMost)
//       16     4  the index frame's packed bytes
//       20     4  frame count F
//       24   4 F  each content frame's packed bytes, in order
//        -     -  the index frame, then the F content frames, to the
//                 entry's end (their sizes add up to exactly that)
//
// The index (one zstd frame) is, for each piece in order, its size (4
// bytes) and its name: a length byte (1 to 255) and that many bytes, as the
// list line names it. The content is the pieces' bytes one after the other;
// it is cut into frames of kSharedFrameBytes of content each (the last one
// shorter), each one zstd frame with its checksum, so a piece is read by
// decoding from the start of the frame its first byte lies in and no frame
// needs a window wider than kSharedWindowLog. The frame count is exactly
// what the pieces' sizes need.
//
// Names are compared without regard to ASCII case, as the archive's are; the
// first piece of a name is the one a line writes.
#pragma once

#include <stdint.h>

namespace vdelta {

constexpr uint32_t kSharedMagic = 0x1A455356u;  // "VSE\x1A"
constexpr uint16_t kSharedVersion = 1;

// The archive's name of the shared entry: '|' is a character no Windows
// file name holds, so the name never meets a file of a release.
inline constexpr char kSharedEntryName[] = "|shared";

// Field offsets of the header; the frame table follows it.
constexpr uint32_t kSharedHeaderMagic = 0;
constexpr uint32_t kSharedHeaderVersion = 4;
constexpr uint32_t kSharedHeaderZero = 6;
constexpr uint32_t kSharedHeaderPieces = 8;
constexpr uint32_t kSharedHeaderIndexSize = 12;
constexpr uint32_t kSharedHeaderIndexPacked = 16;
constexpr uint32_t kSharedHeaderFrames = 20;
constexpr uint32_t kSharedHeaderSize = 24;

// The content of one frame: what a line decodes at most before its piece.
constexpr uint32_t kSharedFrameBytes = 256u << 10;
// The most frames an entry has: its content is at most 4 GiB, so the
// frame table the runner reads is at most 64 KB.
constexpr uint32_t kSharedFramesMost = 16384;
// A frame's window covers the whole frame.
constexpr uint32_t kSharedWindowLog = 18;
// The most index bytes the runner holds (every line reads the index
// through): about 5,000 pieces of names of 50 characters.
constexpr uint32_t kSharedIndexMost = 256u << 10;

}  // namespace vdelta
