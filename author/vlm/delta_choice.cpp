// Choosing, for each file a patch writes, between a delta entry and a whole
// copy, and between the copy's packings.
#include "delta_choice.h"

#include "delta/shared_format.h"
#include "delta_encode.h"
#include "encode.h"
#include "vapi.h"

namespace vdiff {

uint64_t PackedCopySize(const std::vector<uint8_t>& bytes, uint32_t sectorSize, uint8_t method) {
  const size_t sectors = (bytes.size() + sectorSize - 1) / sectorSize;
  uint64_t total = (sectors + 1) * 4;  // the sector offset table
  std::vector<uint8_t> out;
  for (size_t at = 0; at < bytes.size(); at += sectorSize) {
    const size_t size = bytes.size() - at < sectorSize ? bytes.size() - at : sectorSize;
    total += vencode::PackSector(method, bytes.data() + at, size, out);
  }
  return total;
}

namespace {

// The bytes of `next` as one zstd frame of the shared entry's level: what it
// would add to the shared entry at most (the other pieces' context makes it
// less).
uint64_t PackedAlone(const std::vector<uint8_t>& next) {
  std::vector<vdeltaenc::SharedPiece> pieces = {{"-", next.data(), next.size()}};
  std::vector<uint8_t> entry;
  if (!vdeltaenc::MakeSharedEntry(pieces, vdeltaenc::kSharedDefaultLevel, entry)) return ~0ull;
  return entry.size() - vdelta::kSharedHeaderSize;
}

}  // namespace

void ChooseCarriage(const std::vector<uint8_t>* old, std::vector<uint8_t>& next,
                    uint32_t sectorSize, bool mayShare, Carriage& carriage) {
  carriage = Carriage();
  const uint64_t zstd = PackedCopySize(next, sectorSize, VCOMP_ZSTD);
  const uint64_t implode = PackedCopySize(next, sectorSize, VCOMP_IMPLODE);
  carriage.copyPacking = implode < zstd ? "implode" : "zstd";
  carriage.copySize = implode < zstd ? implode : zstd;
  std::vector<uint8_t> entry;
  if (old != nullptr &&
      vdeltaenc::SmallestDeltaEntry(old->data(), old->size(), next.data(), next.size(),
                                    vdeltaenc::kDeltaDefaultLevel, entry) &&
      entry.size() < carriage.copySize) {
    carriage.delta = true;
    carriage.entry.swap(entry);
  }
  if (mayShare && next.size() <= kSharedPieceMost &&
      (!carriage.delta || PackedAlone(next) < carriage.entry.size())) {
    carriage.shared = true;
    carriage.bytes.swap(next);
  }
}

}  // namespace vdiff
