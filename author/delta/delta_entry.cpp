// Whole delta entries: the header with both sizes and digests, then the
// codec's data; and the choice of the smallest codec for a pair.
#include "delta/delta.h"
#include "delta_encode.h"

namespace vdeltaenc {

// Feeds the hash in pieces of at most 2^30 bytes because AddSha256 takes a 32-bit length: 2.5 GiB
// goes in as 1 GiB, 1 GiB and 512 MiB. Zero bytes skip the loop and go straight to the finish.
bool Digest(const uint8_t* bytes, size_t size, uint8_t out[vdelta::kDigestBytes]) {
  Sha256 digest;
  if (!BeginSha256(&digest)) return false;
  bool done = true;
  for (size_t at = 0; at < size && done;) {
    const size_t piece = size - at < (1u << 30) ? size - at : (1u << 30);
    done = AddSha256(&digest, bytes + at, static_cast<uint32_t>(piece));
    at += piece;
  }
  if (done) done = FinishSha256(&digest, out);
  // Reached after a failed add or finish too, so a digest that was begun is ended on both
  // outcomes.
  EndSha256(&digest);
  return done;
}

bool MakeDeltaEntry(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                    vdelta::DeltaCodec codec, int level, std::vector<uint8_t>& entry) {
  entry.clear();
  // The header keeps both sizes as 32-bit words; the casts below would cut larger ones.
  if (oldSize > 0xFFFFFFFFu || nextSize > 0xFFFFFFFFu) return false;
  std::vector<uint8_t> data;
  // A codec that is neither of the two leaves this false, so the call fails with `entry` still
  // empty.
  const bool encoded = codec == vdelta::kCodecPrefix
                           ? EncodePrefixDelta(old, oldSize, next, nextSize, level, data)
                           : codec == vdelta::kCodecCopyAdd &&
                                 EncodeCopyAddDelta(old, oldSize, next, nextSize, level, data);
  vdelta::DeltaHeader header{};
  if (!encoded || !Digest(old, oldSize, header.sourceDigest) ||
      !Digest(next, nextSize, header.targetDigest)) {
    return false;
  }
  header.magic = vdelta::kDeltaMagic;
  header.version = vdelta::kDeltaVersion;
  header.codec = codec;
  header.sourceSize = static_cast<uint32_t>(oldSize);
  header.targetSize = static_cast<uint32_t>(nextSize);
  // EncodeDeltaHeader writes in place, so its room must exist before the call; the codec's data
  // then starts at kHeaderSize.
  entry.resize(vdelta::kHeaderSize);
  vdelta::EncodeDeltaHeader(header, entry.data());
  entry.insert(entry.end(), data.begin(), data.end());
  return true;
}

bool SmallestDeltaEntry(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                        int level, std::vector<uint8_t>& entry) {
  entry.clear();
  for (const vdelta::DeltaCodec codec : {vdelta::kCodecPrefix, vdelta::kCodecCopyAdd}) {
    std::vector<uint8_t> candidate;
    if (!MakeDeltaEntry(old, oldSize, next, nextSize, codec, level, candidate)) continue;
    // An empty `entry` means no codec has succeeded yet. On equal sizes the prefix delta, tried
    // first, stays.
    if (entry.empty() || candidate.size() < entry.size()) entry.swap(candidate);
  }
  return !entry.empty();
}

}  // namespace vdeltaenc
