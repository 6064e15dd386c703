// How vlm diff carries each file it writes: a changed file as a delta entry
// when one is smaller than the file's whole copy in the archive, else (and
// every new file) as a whole copy, packed with zstd or implode, whichever
// packs it smaller. The sizes compared are the bytes the archive would hold:
// a delta entry is stored (its codecs pack already), a copy's sectors are
// packed one by one at the archive's sector size, with their offset table.
// A file of at most kSharedPieceMost bytes that would be a copy, or whose
// delta entry is larger than its bytes packed alone, is rather a piece of
// the patch's shared entry, where the small files are packed together.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "encode.h"

namespace vdiff {

// The sector size of the archives vlm diff and vlm patch make (vlm create's
// default sector shift, 3).
constexpr uint32_t kPatchSectorSize = 512u << 3;

// The largest file that may be a piece of the shared entry, and the most
// the entry holds (further files are carried as they would be without it).
constexpr size_t kSharedPieceMost = 1u << 20;
constexpr uint64_t kSharedContentMost = 64u << 20;
// What a file of its own adds to the archive's tables: its hash table and
// block table entries.
constexpr uint64_t kTableBytesPerFile = 32;

// The largest file, OLD's or NEW's, that vlm diff reads whole to choose how
// to carry it (its deltas need both files and a suffix array of the old one
// in memory, and each packing is tried on the whole file). A larger file is
// carried as a whole copy packed by zstd at kLargeCopyPacking, which the
// archive writer packs a sector at a time: vlm diff and vlm patch then hold
// none of it, whatever its size.
constexpr uint64_t kChooseWholeMost = 256u << 20;
inline constexpr char kLargeCopyPacking[] = "zstd:3";

struct Carriage {
  bool delta = false;            // a delta entry, in `entry`
  std::vector<uint8_t> entry;    // the delta entry's bytes
  std::string copyPacking;       // a copy's packing: "zstd" or "implode"
  uint64_t copySize = 0;         // the copy's bytes in the archive, so packed
  // Better a piece of the shared entry (when it has room); the file's bytes.
  bool shared = false;
  std::vector<uint8_t> bytes;
};

// The bytes a whole copy of `bytes` takes in the archive when each sector
// is packed with `method` (a VCOMP_* bit), the sector offset table counted.
uint64_t PackedCopySize(const std::vector<uint8_t>& bytes, uint32_t sectorSize, uint8_t method,
                        const vencode::PackOptions& options = vencode::PackOptions());

// The copy's packing of `next` and, when `old` is given (a changed file),
// the smallest delta entry from it when that is smaller than the copy, and
// whether it is better a piece of the shared entry (its bytes then taken
// from `next`). May run in several threads at once.
void ChooseCarriage(const std::vector<uint8_t>* old, std::vector<uint8_t>& next,
                    uint32_t sectorSize, Carriage& carriage);

}  // namespace vdiff
