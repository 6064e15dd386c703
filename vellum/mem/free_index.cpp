// The free index of a heap: a faster way to the answers the free list gives.
//
// The free list stays the heap's record of its free blocks (ordered, linked
// through the headers). Walking it makes a best-fit search and an ordered
// insert cost one step per free block, so each heap also keeps, in a region
// of its own:
// - one bit per 8-byte unit of the heap, set where a listed block starts, with
//   one summary bit per word of them, and for each word that is not 0 its
//   highest bit in a byte. The listed block below any address (its
//   predecessor in the list) is then the highest bit below it in its own
//   word, or else the highest bit of the nearest word below that has one,
//   which the summary finds and the byte gives without reading that word.
// - bins by exact block size (8-byte steps), each a doubly linked list of the
//   listed blocks of that size in address order, linked through the first 8
//   bytes of their payloads, with a bitmap of the bins in use and each bin's
//   lowest and highest block kept in the index. Blocks of 8
//   bytes have no payload and are in no bin; a search for 8 bytes walks the
//   list instead.
// - marks, the same kind of bits, where a rebuild of the list has work: free
//   blocks not listed (released while the merge budget was spent), and listed
//   blocks whose listed upper neighbour may merge with them (a split's rest).
//   A rebuild merges each run of adjacent free blocks from its left: a free
//   block directly after the last member joins it when the sizes fit. Runs
//   without a mark are already so (no two adjacent members fit together), so
//   the rebuild redoes only the runs with a mark, from the member before the
//   mark on, instead of walking every block of the heap. The marks are
//   counted, so that a heap without any never reads them.
// Both answer exactly what the list walk answers: the best fit is the lowest
// listed block of the two sizes within 15 bytes of the request when there is
// one, otherwise the lowest listed block of the smallest size beyond that.
//
// The bins use the payloads of free blocks, which "Debug Memory" fills with
// 0xDD, so heaps made under it have no index.
//
// The bins' links lie in free blocks, which are poisoned under the address
// sanitizer (shadow.h): every function here is MEM_UNWATCHED.
#include "mem/mem.h"

bool gFreeIndexEnabled = true;

// A bin's lowest and highest block (arena offsets), side by side so that one
// line of the index gives both.
struct BinEnds {
  uint32_t head;
  uint32_t tail;
};

struct FreeIndex {
  // In the region after this record, for a heap of `addressWords` words of
  // unit bits and `summaryWords` words of summary bits:
  uint64_t* units;        // addressWords words
  uint64_t* unitSummary;  // summaryWords words
  uint64_t* marks;        // addressWords words
  uint64_t* markSummary;  // summaryWords words
  uint8_t* highest;       // addressWords bytes: a unit word's highest bit while it is not 0
  uint32_t addressWords;
  uint32_t summaryWords;
  uint32_t markCount;  // bits set in marks
  uint64_t binBits[kBinCount / 64];
  uint64_t binSummary[kBinCount / 64 / 64];  // a bit per word of binBits that is not 0
  BinEnds bins[kBinCount];  // valid while the bin's bit is set
};

namespace {

constexpr uint32_t kUnitShift = 3;

MEM_UNWATCHED uint64_t Bit(uint32_t at) { return uint64_t{1} << (at % 64); }
MEM_UNWATCHED int HighestBit(uint64_t word) { return 63 - __builtin_clzll(word); }
MEM_UNWATCHED int LowestBit(uint64_t word) { return __builtin_ctzll(word); }

MEM_UNWATCHED uint32_t UnitOf(const HEAPREC* heap, const uint8_t* block) {
  return static_cast<uint32_t>(block - heap->firstBlock) >> kUnitShift;
}
MEM_UNWATCHED uint8_t* BlockOfUnit(const HEAPREC* heap, uint32_t unit) {
  return heap->firstBlock + (static_cast<uintptr_t>(unit) << kUnitShift);
}

MEM_UNWATCHED uint32_t SizeOf(uint8_t* block) { return HeaderOf(block)->size; }

// ---- Unit bits ------------------------------------------------------------------

[[gnu::always_inline]] inline MEM_UNWATCHED void SetUnit(FreeIndex* index, uint32_t unit) {
  uint32_t at = unit / 64;
  uint64_t word = index->units[at] | Bit(unit);
  index->units[at] = word;
  index->unitSummary[at / 64] |= Bit(at);
  index->highest[at] = static_cast<uint8_t>(HighestBit(word));
}

[[gnu::always_inline]] inline MEM_UNWATCHED void ClearUnit(FreeIndex* index, uint32_t unit) {
  uint32_t at = unit / 64;
  uint64_t word = index->units[at] & ~Bit(unit);
  index->units[at] = word;
  if (word == 0) {
    index->unitSummary[at / 64] &= ~Bit(at);
  } else {
    index->highest[at] = static_cast<uint8_t>(HighestBit(word));
  }
}

// Whether a listed block starts at `unit`; the summary answers first, so a
// word without any listed block is not read.
[[gnu::always_inline]] inline MEM_UNWATCHED bool HasUnit(const FreeIndex* index, uint32_t unit) {
  uint32_t at = unit / 64;
  return (index->unitSummary[at / 64] & Bit(at)) != 0 && (index->units[at] & Bit(unit)) != 0;
}

// The unit of the listed block nearest below `unit`, or -1.
[[gnu::always_inline]] inline MEM_UNWATCHED int64_t UnitBelow(const FreeIndex* index, uint32_t unit) {
  uint32_t at = unit / 64;
  const uint64_t* summary = index->unitSummary;
  if ((summary[at / 64] & Bit(at)) != 0) {
    uint64_t below = index->units[at] & (Bit(unit) - 1);
    if (below != 0) return int64_t{at} * 64 + HighestBit(below);
  }
  uint32_t summaryAt = at / 64;
  uint64_t candidates = summary[summaryAt] & (Bit(at) - 1);
  while (candidates == 0) {
    if (summaryAt == 0) return -1;
    candidates = summary[--summaryAt];
  }
  uint32_t found = summaryAt * 64 + static_cast<uint32_t>(HighestBit(candidates));
  return int64_t{found} * 64 + index->highest[found];
}

[[gnu::always_inline]] inline MEM_UNWATCHED uint8_t* ListedBelow(const HEAPREC* heap, uint8_t* block) {
  int64_t unit = UnitBelow(heap->index, UnitOf(heap, block));
  return unit < 0 ? nullptr : BlockOfUnit(heap, static_cast<uint32_t>(unit));
}

[[gnu::always_inline]] inline MEM_UNWATCHED bool TestMark(const FreeIndex* index, uint32_t unit) {
  return index->markCount != 0 && (index->marks[unit / 64] & Bit(unit)) != 0;
}

[[gnu::always_inline]] inline MEM_UNWATCHED void SetMark(FreeIndex* index, uint32_t unit) {
  uint64_t& word = index->marks[unit / 64];
  if ((word & Bit(unit)) != 0) return;
  word |= Bit(unit);
  index->markSummary[unit / 4096] |= Bit(unit / 64);
  ++index->markCount;
}

[[gnu::always_inline]] inline MEM_UNWATCHED void ClearMark(FreeIndex* index, uint32_t unit) {
  if (!TestMark(index, unit)) return;
  uint64_t& word = index->marks[unit / 64];
  word &= ~Bit(unit);
  if (word == 0) index->markSummary[unit / 4096] &= ~Bit(unit / 64);
  --index->markCount;
}

// ---- Bins -----------------------------------------------------------------------

// Bin links in a free block's payload: previous, then next (arena offsets).
MEM_UNWATCHED uint32_t* BinLinks(uint8_t* block) { return reinterpret_cast<uint32_t*>(block + kBlockHeaderSize); }

// A bin is a list in address order, so that its lowest block is its head.
// Links are arena offsets: next is 0 at the tail; the previous link of every
// block but the head names its neighbour below, and the head's means
// nothing. The index keeps both ends, so an insertion can walk in from both
// at once (a block near either end of its bin is placed in a few steps), and
// taking the head, which every best fit does, writes only the index, not
// the block that becomes the head.
[[gnu::always_inline]] inline MEM_UNWATCHED uint32_t& PreviousOf(uint32_t at) { return BinLinks(ArenaAddress(at))[0]; }
[[gnu::always_inline]] inline MEM_UNWATCHED uint32_t& NextOf(uint32_t at) { return BinLinks(ArenaAddress(at))[1]; }

MEM_UNWATCHED bool BinInUse(const FreeIndex* index, uint32_t bin) { return (index->binBits[bin / 64] & Bit(bin)) != 0; }

// Adds a block of `size` bytes (its header's) to its bin.
[[gnu::always_inline]] inline MEM_UNWATCHED void BinInsert(FreeIndex* index, uint8_t* block, uint32_t size) {
  uint32_t bin = size >> kUnitShift;
  uint32_t* links = BinLinks(block);
  uint32_t self = ArenaOffset(block);
  BinEnds& ends = index->bins[bin];
  if (!BinInUse(index, bin)) {
    links[1] = 0;
    ends.head = self;
    ends.tail = self;
    index->binBits[bin / 64] |= Bit(bin);
    index->binSummary[bin / 4096] |= Bit(bin / 64);
    return;
  }
  uint32_t head = ends.head;
  uint32_t tail = ends.tail;
  if (self < head) {
    links[1] = head;
    PreviousOf(head) = self;
    ends.head = self;
    return;
  }
  if (self > tail) {
    links[0] = tail;
    links[1] = 0;
    NextOf(tail) = self;
    ends.tail = self;
    return;
  }
  // head < block < tail: find the neighbours below and above it, walking in
  // from both ends (above is never the head, so its previous link holds).
  uint32_t below = head, above = tail;
  for (;;) {
    uint32_t next = NextOf(below);
    if (next > self) {
      above = next;
      break;
    }
    below = next;
    uint32_t previous = PreviousOf(above);
    if (previous < self) {
      below = previous;
      break;
    }
    above = previous;
  }
  links[0] = below;
  links[1] = above;
  NextOf(below) = self;
  PreviousOf(above) = self;
}

// Removes a block from the bin of `size` (its size when it joined).
[[gnu::always_inline]] inline MEM_UNWATCHED void BinRemove(FreeIndex* index, uint8_t* block, uint32_t size) {
  uint32_t bin = size >> kUnitShift;
  uint32_t* links = BinLinks(block);
  uint32_t next = links[1];
  BinEnds& ends = index->bins[bin];
  if (ArenaOffset(block) == ends.head) {
    if (next == 0) {
      uint64_t& word = index->binBits[bin / 64];
      word &= ~Bit(bin);
      if (word == 0) index->binSummary[bin / 4096] &= ~Bit(bin / 64);
      return;
    }
    ends.head = next;  // its previous link now means nothing
    return;
  }
  uint32_t previous = links[0];
  NextOf(previous) = next;
  if (next != 0) {
    PreviousOf(next) = previous;
  } else {
    ends.tail = previous;
  }
}

// The first bin in use at or above `bin`, or kBinCount: in its word of the
// bitmap, else through the summary to the next word that has a bin.
MEM_UNWATCHED uint32_t BinInUseFrom(const FreeIndex* index, uint32_t bin) {
  if (bin >= kBinCount) return kBinCount;
  uint32_t word = bin / 64;
  uint64_t bits = index->binBits[word] & (~uint64_t{0} << (bin % 64));
  if (bits != 0) return word * 64 + static_cast<uint32_t>(LowestBit(bits));
  for (uint32_t summaryWord = word / 64; summaryWord < kBinCount / 4096; ++summaryWord) {
    uint64_t words = index->binSummary[summaryWord];
    if (summaryWord == word / 64) words &= (word % 64 == 63) ? 0 : ~uint64_t{0} << (word % 64 + 1);
    if (words == 0) continue;
    uint32_t found = summaryWord * 64 + static_cast<uint32_t>(LowestBit(words));
    return found * 64 + static_cast<uint32_t>(LowestBit(index->binBits[found]));
  }
  return kBinCount;
}

// The best fit for a block of `size` bytes (16 or more), as the list walk
// finds it, or null. The bitmap, not the heads, tells which bins are empty.
[[gnu::always_inline]] inline MEM_UNWATCHED uint8_t* BestFit(const FreeIndex* index, uint32_t size) {
  uint32_t bin = size >> kUnitShift;
  // Within 15 bytes: the sizes `size` and `size` + 8; the lower block wins.
  bool same = BinInUse(index, bin);
  bool larger = bin + 1 < kBinCount && BinInUse(index, bin + 1);
  if (same || larger) {
    uint32_t lowest = same ? index->bins[bin].head : index->bins[bin + 1].head;
    if (same && larger && index->bins[bin + 1].head < lowest) lowest = index->bins[bin + 1].head;
    return ArenaAddress(lowest);
  }
  uint32_t beyond = BinInUseFrom(index, bin + 2);
  return beyond < kBinCount ? ArenaAddress(index->bins[beyond].head) : nullptr;
}

// ---- Membership -------------------------------------------------------------------

// A block of `size` bytes (its header's) joins the index.
[[gnu::always_inline]] inline MEM_UNWATCHED void Add(HEAPREC* heap, uint8_t* block, uint32_t size) {
  SetUnit(heap->index, UnitOf(heap, block));
  if (size > kBlockHeaderSize) BinInsert(heap->index, block, size);
}

[[gnu::always_inline]] inline MEM_UNWATCHED void Remove(HEAPREC* heap, uint8_t* block, uint32_t listedSize) {
  FreeIndex* index = heap->index;
  uint32_t unit = UnitOf(heap, block);
  ClearUnit(index, unit);
  ClearMark(index, unit);
  if (listedSize > kBlockHeaderSize) BinRemove(index, block, listedSize);
}

// A listed block that grew from `listedSize` to `size` (its header's) keeps
// its place.
MEM_UNWATCHED void Resize(HEAPREC* heap, uint8_t* block, uint32_t listedSize, uint32_t size) {
  FreeIndex* index = heap->index;
  ClearMark(index, UnitOf(heap, block));
  if (listedSize > kBlockHeaderSize) BinRemove(index, block, listedSize);
  BinInsert(index, block, size);  // it grew: it has a payload
}

// Links an unlisted block of `size` bytes (its header's) into the list behind
// `previous` and indexes it.
[[gnu::always_inline]] inline MEM_UNWATCHED void Insert(HEAPREC* heap, uint8_t* previous, uint8_t* block, uint32_t size) {
  SetNextFree(block, previous == nullptr ? heap->freeList : NextFree(previous));
  LinkBehind(heap, previous, block);
  Add(heap, block, size);
}

}  // namespace

// Where an index starts in its region. Regions start at 64 KB boundaries, so
// indexes of heaps of one size, laid out alike from their regions' starts,
// would put their busiest words (the summaries, the highest bits, the bin
// bitmap) at equal addresses modulo the page, in the same few sets of the
// processor's first-level cache, where they would push each other out. Each
// index starts instead at a cache-line multiple picked from its region's
// slot, and never at the region's first line, which is where heap records
// lie in their own regions.
namespace {

constexpr uint32_t kCacheLine = 64;
constexpr uint32_t kColours = 63;

MEM_UNWATCHED uint32_t ColourOf(const uint8_t* region) { return (ArenaIndex(region) % kColours + 1) * kCacheLine; }

}  // namespace

MEM_UNWATCHED uint32_t FreeIndexBytes(uint32_t reserve) {
  uint32_t units = reserve >> kUnitShift;
  uint32_t addressWords = (units + 63) / 64;
  uint32_t summaryWords = (addressWords + 63) / 64;
  uint32_t highestBytes = (addressWords + 7) & ~7u;
  return kColours * kCacheLine + static_cast<uint32_t>(sizeof(FreeIndex)) + (addressWords + summaryWords) * 16 +
         highestBytes;
}

MEM_UNWATCHED FreeIndex* FreeIndexInit(uint8_t* region, uint32_t reserve) {
  FreeIndex* index = reinterpret_cast<FreeIndex*>(region + ColourOf(region));
  uint32_t units = reserve >> kUnitShift;
  index->addressWords = (units + 63) / 64;
  index->summaryWords = (index->addressWords + 63) / 64;
  uint64_t* planes = reinterpret_cast<uint64_t*>(index + 1);
  index->units = planes;
  index->unitSummary = index->units + index->addressWords;
  index->marks = index->unitSummary + index->summaryWords;
  index->markSummary = index->marks + index->addressWords;
  index->highest = reinterpret_cast<uint8_t*>(index->markSummary + index->summaryWords);
  // The region comes zeroed from the system: every bin and bit is clear.
  return index;
}

MEM_UNWATCHED uint8_t* FreeIndexRegion(FreeIndex* index) {
  uint8_t* at = reinterpret_cast<uint8_t*>(index);
  return at - ColourOf(at);  // the colour is under 64 KB: the slot is the region's first
}

MEM_UNWATCHED void FreeIndexAdd(HEAPREC* heap, uint8_t* block) { Add(heap, block, SizeOf(block)); }

MEM_UNWATCHED void FreeIndexMark(HEAPREC* heap, uint8_t* block) { SetMark(heap->index, UnitOf(heap, block)); }

// The walk passes every listed block below the released one, and only the
// one directly below can end where it starts: it absorbs the released block
// when the sizes fit. Then, as long as the next listed block starts where
// the (merged) block ends and the sizes fit, the block absorbs it. The
// released block is not listed, so one search for the listed block below it
// gives every predecessor the list changes need. When that block absorbs the
// released one it keeps its place in the list (it only leaves when the
// merged block comes to end at the top); otherwise it is the released
// block's predecessor, which is also the predecessor of any upper neighbour
// the block absorbs and of its own place.
MEM_UNWATCHED void FreeIndexMergeRelease(HEAPREC* heap, uint8_t* block) {
  FreeIndex* index = heap->index;
  uint8_t* previous = ListedBelow(heap, block);
  uint8_t* merged = block;
  uint32_t size = SizeOf(block);  // the merged block's, written to its header at the end
  uint32_t listedSize = 0;  // when the lower neighbour absorbed the block: its size in the index
  if (previous != nullptr) {
    uint32_t previousSize = SizeOf(previous);
    if (previous + previousSize == block && previousSize + size <= kMaxBlockSize) {
      merged = previous;
      listedSize = previousSize;
      size += previousSize;
    }
  }
  for (;;) {
    uint8_t* above = merged + size;
    if (above >= heap->top || !HasUnit(index, UnitOf(heap, above))) break;
    uint32_t aboveSize = SizeOf(above);
    if (aboveSize + size > kMaxBlockSize) break;
    if (listedSize != 0) {
      SetNextFree(merged, NextFree(above));
    } else {
      LinkBehind(heap, previous, NextFree(above));
    }
    Remove(heap, above, aboveSize);
    size += aboveSize;
  }
  HeaderOf(merged)->size = static_cast<uint16_t>(size);
  if (merged + size == heap->top) {
    heap->top = merged;
    if (listedSize != 0) {
      LinkBehind(heap, ListedBelow(heap, merged), NextFree(merged));
      Remove(heap, merged, listedSize);
    }
    return;
  }
  if (listedSize != 0) {
    Resize(heap, merged, listedSize, size);
    return;
  }
  Insert(heap, previous, block, size);
}

MEM_UNWATCHED uint8_t* FreeIndexTakeBestFit(HEAPREC* heap, uint32_t* size) {
  FreeIndex* index = heap->index;
  uint8_t* block = nullptr;
  if (*size > kBlockHeaderSize) {
    block = BestFit(index, *size);
  } else {
    uint8_t* previous = nullptr;
    block = FindBestFit(heap, *size, &previous);  // the list holds 8-byte blocks in no bin
  }
  if (block == nullptr) return nullptr;
  uint32_t have = SizeOf(block);
  uint32_t unit = UnitOf(heap, block);
  // The block's predecessor: the highest listed unit below it.
  int64_t previousUnit = UnitBelow(index, unit);
  uint8_t* previous = previousUnit < 0 ? nullptr : BlockOfUnit(heap, static_cast<uint32_t>(previousUnit));
  ClearUnit(index, unit);
  ClearMark(index, unit);
  if (have > kBlockHeaderSize) BinRemove(index, block, have);
  if (have - *size < kSplitSurplus) {
    LinkBehind(heap, previous, NextFree(block));
    *size = have;
    return block;
  }
  // The front part is the block; the rest takes its place in the list.
  uint8_t* rest = SplitRest(block, *size, have);
  uint32_t restSize = have - *size;
  LinkBehind(heap, previous, rest);
  Add(heap, rest, restSize);
  // A listed block right above may now fit together with the rest.
  uint8_t* above = rest + restSize;
  if (above < heap->top && HasUnit(index, UnitOf(heap, above))) SetMark(index, UnitOf(heap, rest));
  return block;
}

namespace {

// Redoes the run of adjacent free blocks through the marked block `start`
// from the member before it on, to the run's end.
MEM_UNWATCHED void RebuildRun(HEAPREC* heap, uint8_t* start) {
  FreeIndex* index = heap->index;
  uint8_t* last = ListedBelow(heap, start);
  if (last != nullptr && last + SizeOf(last) != start) last = nullptr;
  uint32_t lastListedSize = 0;  // while last grows: its size as its bin has it
  bool lastOpen = false;
  uint8_t* block = start;
  while (block < heap->top) {
    uint32_t unit = UnitOf(heap, block);
    bool listed = HasUnit(index, unit);
    if (!listed && !TestMark(index, unit)) break;  // in use: the run ends
    ClearMark(index, unit);
    if (last != nullptr && SizeOf(last) + SizeOf(block) <= kMaxBlockSize) {
      if (!lastOpen) {
        lastListedSize = SizeOf(last);
        lastOpen = true;
      }
      if (listed) {
        LinkBehind(heap, last, NextFree(block));  // last is its predecessor
        Remove(heap, block, SizeOf(block));
      }
      HeaderOf(last)->size = static_cast<uint16_t>(SizeOf(last) + SizeOf(block));
    } else {
      if (lastOpen) Resize(heap, last, lastListedSize, SizeOf(last));
      lastOpen = false;
      if (!listed) Insert(heap, ListedBelow(heap, block), block, SizeOf(block));
      last = block;
    }
    block = last + SizeOf(last);
  }
  if (lastOpen) Resize(heap, last, lastListedSize, SizeOf(last));
}

}  // namespace

MEM_UNWATCHED void FreeIndexRebuild(HEAPREC* heap) {
  FreeIndex* index = heap->index;
  uint64_t* summary = index->markSummary;
  for (uint32_t summaryWord = 0; summaryWord < index->summaryWords && index->markCount != 0; ++summaryWord) {
    while (summary[summaryWord] != 0) {
      uint32_t word = summaryWord * 64 + static_cast<uint32_t>(LowestBit(summary[summaryWord]));
      // Each run clears the marks it passes; the start's is cleared here too,
      // so that the loop ends whatever the run found.
      while (index->marks[word] != 0) {
        uint32_t unit = word * 64 + static_cast<uint32_t>(LowestBit(index->marks[word]));
        RebuildRun(heap, BlockOfUnit(heap, unit));
        ClearMark(index, unit);
      }
    }
  }
}
