// The delta encoders of the authoring kit: each writes exactly what its
// decoder in the library reads (vellum/delta/delta_format.h), so applying
// an encoder's delta to the old bytes gives the new bytes back.
//
// Encoders keep nothing between calls and may run in several threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "delta/delta_format.h"

namespace vdeltaenc {

// The codec data of the prefix codec: one zstd frame of `next` with `old`
// as its referenced prefix, long-distance matching on, a window that
// covers both (at most 2^kPrefixWindowLogMost). False when `old` is larger
// than kPrefixSourceMost, a size passes 32 bits, or zstd fails.
bool EncodePrefixDelta(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                       int level, std::vector<uint8_t>& out);

// One match of the copy-add codec's scan: the triple's add and copy
// lengths and its seek, in the order they are applied.
struct Triple {
  uint32_t add;
  uint32_t copy;
  int32_t seek;
};
// The triples that turn `old` into `next`, found by a scan of `next`
// against the sorted suffixes of `old` (suffix_matches.cpp). Each add range
// lies within `old`; together they make exactly `next`. False when the
// sizes pass what the suffix sort takes (2^31 - 1 bytes).
bool FindTriples(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                 std::vector<Triple>& triples);

// The codec data of the copy-add codec: the three stream lengths and the
// streams (control, diff, extra), each one zstd frame of `level` with a
// window of at most 2^kCopyAddWindowLogMost. False where the build has no
// suffix sort (the Windows build), or FindTriples or zstd fails.
bool EncodeCopyAddDelta(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                        int level, std::vector<uint8_t>& out);

// The SHA-256 of `size` bytes, through the library's digest (the system's
// cryptographic services). False when they are not there.
bool Digest(const uint8_t* bytes, size_t size, uint8_t out[vdelta::kDigestBytes]);

// A whole delta entry, its header and the codec's data. False when the
// codec cannot encode this pair (see each) or a size passes 32 bits.
bool MakeDeltaEntry(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                    vdelta::DeltaCodec codec, int level, std::vector<uint8_t>& entry);

// The smallest entry of the codecs this build has (each tried where it
// applies). False, with `entry` empty, when none can encode the pair.
bool SmallestDeltaEntry(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                        int level, std::vector<uint8_t>& entry);

// A piece of a shared entry: the name its list line gives and its bytes
// (borrowed: they must stay until the entry is made).
struct SharedPiece {
  std::string name;
  const uint8_t* bytes;
  size_t size;
};
// The bytes one piece adds to the index of a shared entry (before packing).
inline size_t SharedIndexBytes(const SharedPiece& piece) { return 5 + piece.name.size(); }
// The shared entry (delta/shared_format.h) of `pieces`, in that order, its
// frames zstd's of `level`. False when a name is empty or longer than 255
// bytes, the index passes kSharedIndexMost, a size passes 32 bits or zstd
// fails.
bool MakeSharedEntry(const std::vector<SharedPiece>& pieces, int level,
                     std::vector<uint8_t>& entry);

// zstd's level for the shared entry's frames by default.
constexpr int kSharedDefaultLevel = 22;

// zstd's level for the delta codecs by default: its top one (22). On the
// releases bench/pairs measures, 1.3 % fewer bytes of prefix deltas than
// level 19 and 1.2 % fewer of copy-add deltas; the windows stay those the
// decoders take.
constexpr int kDeltaDefaultLevel = 22;

}  // namespace vdeltaenc
