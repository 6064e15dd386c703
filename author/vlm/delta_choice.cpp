// Choosing, for each file a patch writes, between a delta entry and a whole
// copy, and between the copy's packings.
#include "delta_choice.h"

#include <thread>

#include "delta/shared_format.h"
#include "delta_encode.h"
#include "encode.h"
#include "vapi.h"

namespace vdiff {

uint64_t PackedCopySize(const std::vector<uint8_t>& bytes, uint32_t sectorSize, uint8_t method,
                        const vencode::PackOptions& options) {
  const size_t sectors = (bytes.size() + sectorSize - 1) / sectorSize;
  uint64_t total = (sectors + 1) * 4;  // the sector offset table
  std::vector<uint8_t> out;
  for (size_t at = 0; at < bytes.size(); at += sectorSize) {
    const size_t size = bytes.size() - at < sectorSize ? bytes.size() - at : sectorSize;
    total += vencode::PackSector(method, bytes.data() + at, size, out, options);
  }
  return total;
}

namespace {

// How much smaller than the fast copy a delta must be to need no other.
constexpr uint64_t kClearlySmaller = 4;

// The bytes of `next` as one zstd frame of the shared entry's level: what it
// would add to the shared entry at most (the other pieces' context makes it
// less).
uint64_t PackedAlone(const std::vector<uint8_t>& next) {
  std::vector<vdeltaenc::SharedPiece> pieces = {{"-", next.data(), next.size()}};
  std::vector<uint8_t> entry;
  if (!vdeltaenc::MakeSharedEntry(pieces, vdeltaenc::kSharedDefaultLevel, entry)) return ~0ull;
  return entry.size() - vdelta::kSharedHeaderSize;
}

// vdeltaenc::SmallestDeltaEntry with both codecs at once, the copy-add one
// in a thread of its own.
bool SmallestDelta(const std::vector<uint8_t>& old, const std::vector<uint8_t>& next,
                   std::vector<uint8_t>& entry) {
  entry.clear();
  std::vector<uint8_t> candidates[2];
  bool made[2] = {false, false};
  const vdelta::DeltaCodec codecs[2] = {vdelta::kCodecPrefix, vdelta::kCodecCopyAdd};
  auto make = [&](int i) {
    made[i] = vdeltaenc::MakeDeltaEntry(old.data(), old.size(), next.data(), next.size(),
                                        codecs[i], vdeltaenc::kDeltaDefaultLevel, candidates[i]);
  };
  std::thread copyAdd(make, 1);
  make(0);
  copyAdd.join();
  for (int i = 0; i < 2; ++i) {
    if (made[i] && (entry.empty() || candidates[i].size() < entry.size())) {
      entry.swap(candidates[i]);
    }
  }
  return !entry.empty();
}

}  // namespace

void ChooseCarriage(const std::vector<uint8_t>* old, std::vector<uint8_t>& next,
                    uint32_t sectorSize, Carriage& carriage) {
  carriage = Carriage();
  std::vector<uint8_t> entry;
  const bool delta = old != nullptr && SmallestDelta(*old, next, entry);
  // A delta of less than a quarter of the copy at zstd's fast level 3 is
  // smaller than the copy at any level: the copy's slow packings are not
  // tried (most of the time of a patch of large files that changed little).
  vencode::PackOptions fast;
  fast.zstdLevel = 3;
  const uint64_t quick = delta ? PackedCopySize(next, sectorSize, VCOMP_ZSTD, fast) : 0;
  if (delta && entry.size() <= quick / kClearlySmaller) {
    carriage.copyPacking = "zstd";
    carriage.copySize = quick;
  } else {
    const uint64_t zstd = PackedCopySize(next, sectorSize, VCOMP_ZSTD);
    const uint64_t implode = PackedCopySize(next, sectorSize, VCOMP_IMPLODE);
    carriage.copyPacking = implode < zstd ? "implode" : "zstd";
    carriage.copySize = implode < zstd ? implode : zstd;
  }
  if (delta && entry.size() < carriage.copySize) {
    carriage.delta = true;
    carriage.entry.swap(entry);
  }
  if (next.size() <= kSharedPieceMost &&
      (!carriage.delta || PackedAlone(next) < carriage.entry.size())) {
    carriage.shared = true;
    carriage.bytes.swap(next);
  }
}

}  // namespace vdiff
