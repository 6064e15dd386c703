// The free index of a heap: a faster way to the answers the free list gives.
//
// The free list stays the heap's record of its free blocks (ordered, linked
// through the headers). Walking it makes a best-fit search and an ordered
// insert cost one step per free block, so each heap also keeps, in a region
// of its own:
// - one bit per 8-byte unit of the heap, set where a listed block starts: the
//   listed block below any address (the predecessor in the list) in a few
//   word scans, with one summary bit per word of them;
// - bins by exact block size (8-byte steps), each a doubly linked list of the
//   listed blocks of that size in address order, linked through the first 8
//   bytes of their payloads, with a bitmap of the bins in use. Blocks of 8 bytes have no
//   payload and are in no bin; a search for 8 bytes walks the list instead.
// - marks, the same kind of bits, where a rebuild of the list has work: free
//   blocks not listed (released while the merge budget was spent), and listed
//   blocks whose listed upper neighbour may merge with them (a split's rest).
//   A rebuild merges each run of adjacent free blocks from its left: a free
//   block directly after the last member joins it when the sizes fit. Runs
//   without a mark are already so (no two adjacent members fit together), so
//   the rebuild redoes only the runs with a mark, from the member before the
//   mark on, instead of walking every block of the heap.
// Both answer exactly what the list walk answers: the best fit is the lowest
// listed block of the two sizes within 15 bytes of the request when there is
// one, otherwise the lowest listed block of the smallest size beyond that.
//
// The bins use the payloads of free blocks, which "Debug Memory" fills with
// 0xDD, so heaps made under it have no index.
#include <cstring>

#include "mem/mem.h"

bool gFreeIndexEnabled = true;

struct FreeIndex {
  uint32_t addressWords;  // words of unit bits
  uint32_t summaryWords;  // words of summary bits
  uint64_t binBits[kBinCount / 64];
  uint64_t binSummary[kBinCount / 64 / 64];  // a bit per word of binBits that is not 0
  uint32_t binHeads[kBinCount];  // arena offset of a bin's first block, 0 if empty
  // Followed by the unit bits and the marks (the free blocks not listed),
  // addressWords each, interleaved word by word, then the summary of each,
  // summaryWords each.
};

namespace {

constexpr uint32_t kUnitShift = 3;

// The unit bits and the marks are two planes of words interleaved, word w
// of the units at 2w and of the marks at 2w + 1, so that a block's two words
// share a cache line; each plane has its summary after them.
constexpr uint32_t kPlaneStride = 2;
uint64_t* UnitBits(FreeIndex* index) { return reinterpret_cast<uint64_t*>(index + 1); }
uint64_t* MarkBits(FreeIndex* index) { return UnitBits(index) + 1; }
uint64_t* Summary(FreeIndex* index) { return UnitBits(index) + kPlaneStride * index->addressWords; }
uint64_t* MarkSummary(FreeIndex* index) { return Summary(index) + index->summaryWords; }
uint64_t& Word(uint64_t* plane, uint32_t word) { return plane[kPlaneStride * word]; }

void SetBit(uint64_t* bits, uint64_t* summary, uint32_t unit) {
  Word(bits, unit / 64) |= uint64_t{1} << (unit % 64);
  summary[unit / 4096] |= uint64_t{1} << ((unit / 64) % 64);
}

void ClearBit(uint64_t* bits, uint64_t* summary, uint32_t unit) {
  uint64_t& word = Word(bits, unit / 64);
  word &= ~(uint64_t{1} << (unit % 64));
  if (word == 0) summary[unit / 4096] &= ~(uint64_t{1} << ((unit / 64) % 64));
}

bool TestBit(uint64_t* bits, uint32_t unit) { return (Word(bits, unit / 64) >> (unit % 64) & 1) != 0; }

uint32_t UnitOf(const HEAPREC* heap, const uint8_t* block) {
  return static_cast<uint32_t>(block - heap->firstBlock) >> kUnitShift;
}
uint8_t* BlockOfUnit(const HEAPREC* heap, uint32_t unit) {
  return heap->firstBlock + (static_cast<uintptr_t>(unit) << kUnitShift);
}

uint32_t SizeOf(uint8_t* block) { return HeaderOf(block)->size; }

// Bin links in a free block's payload: previous, then next (arena offsets).
uint32_t* BinLinks(uint8_t* block) { return reinterpret_cast<uint32_t*>(block + kBlockHeaderSize); }

int HighestBit(uint64_t word) { return 63 - __builtin_clzll(word); }
int LowestBit(uint64_t word) { return __builtin_ctzll(word); }

// A bin is a list in address order, so that its lowest block is its head.
// Links are arena offsets: next is 0 at the tail, and the head's previous
// link names the tail, so that an insertion can walk in from both ends at
// once: a block near either end of its bin is placed in a few steps, and
// finding a bin's lowest block, which every best fit does, takes none.
uint32_t& PreviousOf(uint32_t at) { return BinLinks(ArenaAddress(at))[0]; }
uint32_t& NextOf(uint32_t at) { return BinLinks(ArenaAddress(at))[1]; }

void BinInsert(FreeIndex* index, uint8_t* block) {
  uint32_t bin = SizeOf(block) >> kUnitShift;
  uint32_t* links = BinLinks(block);
  uint32_t self = ArenaOffset(block);
  uint32_t head = index->binHeads[bin];
  if (head == 0) {
    links[0] = self;
    links[1] = 0;
    index->binHeads[bin] = self;
    index->binBits[bin / 64] |= uint64_t{1} << (bin % 64);
    index->binSummary[bin / 4096] |= uint64_t{1} << ((bin / 64) % 64);
    return;
  }
  uint32_t tail = PreviousOf(head);
  if (self < head) {
    links[0] = tail;
    links[1] = head;
    PreviousOf(head) = self;
    index->binHeads[bin] = self;
    return;
  }
  if (self > tail) {
    links[0] = tail;
    links[1] = 0;
    NextOf(tail) = self;
    PreviousOf(head) = self;
    return;
  }
  // head < block < tail: find the neighbours below and above it, walking in
  // from both ends.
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
void BinRemove(FreeIndex* index, uint8_t* block, uint32_t size) {
  uint32_t bin = size >> kUnitShift;
  uint32_t* links = BinLinks(block);
  uint32_t previous = links[0], next = links[1];
  uint32_t head = index->binHeads[bin];
  if (ArenaOffset(block) == head) {
    if (next == 0) {
      index->binHeads[bin] = 0;
      uint64_t& word = index->binBits[bin / 64];
      word &= ~(uint64_t{1} << (bin % 64));
      if (word == 0) index->binSummary[bin / 4096] &= ~(uint64_t{1} << ((bin / 64) % 64));
      return;
    }
    index->binHeads[bin] = next;
    PreviousOf(next) = previous;  // the tail
    return;
  }
  NextOf(previous) = next;
  if (next != 0) {
    PreviousOf(next) = previous;
  } else {
    PreviousOf(head) = previous;  // the block was the tail
  }
}

// The lowest block of a bin, or null.
uint8_t* LowestInBin(FreeIndex* index, uint32_t bin) {
  uint32_t head = index->binHeads[bin];
  return head == 0 ? nullptr : ArenaAddress(head);
}

// The first bin in use at or above `bin`, or kBinCount: in its word of the
// bitmap, else through the summary to the next word that has a bin.
uint32_t BinInUseFrom(FreeIndex* index, uint32_t bin) {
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

}  // namespace

uint32_t FreeIndexBytes(uint32_t reserve) {
  uint32_t units = reserve >> kUnitShift;
  uint32_t addressWords = (units + 63) / 64;
  uint32_t summaryWords = (addressWords + 63) / 64;
  return static_cast<uint32_t>(sizeof(FreeIndex)) + (addressWords + summaryWords) * 16;
}

void FreeIndexInit(FreeIndex* index, uint32_t reserve) {
  uint32_t units = reserve >> kUnitShift;
  index->addressWords = (units + 63) / 64;
  index->summaryWords = (index->addressWords + 63) / 64;
  // The region comes zeroed from the system: every bin and bit is clear.
}

namespace {

// Redoes the run of adjacent free blocks through the marked block `start`
// from the member before it on, to the run's end.
void RebuildRun(HEAPREC* heap, uint8_t* start) {
  FreeIndex* index = heap->index;
  uint8_t* last = FreeIndexBelow(heap, start);
  if (last != nullptr && last + SizeOf(last) != start) last = nullptr;
  uint32_t lastListedSize = 0;  // while last grows: its size as its bin has it
  bool lastOpen = false;
  uint8_t* block = start;
  while (block < heap->top) {
    uint32_t unit = UnitOf(heap, block);
    bool listed = TestBit(UnitBits(index), unit);
    if (!listed && !TestBit(MarkBits(index), unit)) break;  // in use: the run ends
    ClearBit(MarkBits(index), MarkSummary(index), unit);
    if (last != nullptr && SizeOf(last) + SizeOf(block) <= kMaxBlockSize) {
      if (!lastOpen) {
        lastListedSize = SizeOf(last);
        lastOpen = true;
      }
      if (listed) {
        LinkBehind(heap, last, NextFree(block));  // last is its predecessor
        FreeIndexRemove(heap, block, SizeOf(block));
      }
      HeaderOf(last)->size = static_cast<uint16_t>(SizeOf(last) + SizeOf(block));
    } else {
      if (lastOpen) FreeIndexResize(heap, last, lastListedSize);
      lastOpen = false;
      if (!listed) {
        uint8_t* previous = FreeIndexBelow(heap, block);
        SetNextFree(block, previous == nullptr ? heap->freeList : NextFree(previous));
        LinkBehind(heap, previous, block);
        FreeIndexAdd(heap, block);
      }
      last = block;
    }
    block = last + SizeOf(last);
  }
  if (lastOpen) FreeIndexResize(heap, last, lastListedSize);
}

}  // namespace

void FreeIndexRebuild(HEAPREC* heap) {
  FreeIndex* index = heap->index;
  uint64_t* marks = MarkBits(index);
  uint64_t* summary = MarkSummary(index);
  for (uint32_t summaryWord = 0; summaryWord < index->summaryWords; ++summaryWord) {
    while (summary[summaryWord] != 0) {
      uint32_t word = summaryWord * 64 + static_cast<uint32_t>(LowestBit(summary[summaryWord]));
      // Each run clears the marks it passes; the start's is cleared here too,
      // so that the loop ends whatever the run found.
      while (Word(marks, word) != 0) {
        uint32_t unit = word * 64 + static_cast<uint32_t>(LowestBit(Word(marks, word)));
        RebuildRun(heap, BlockOfUnit(heap, unit));
        ClearBit(marks, summary, unit);
      }
      summary[summaryWord] &= ~(uint64_t{1} << (word % 64));
    }
  }
}

void FreeIndexMark(HEAPREC* heap, uint8_t* block) {
  SetBit(MarkBits(heap->index), MarkSummary(heap->index), UnitOf(heap, block));
}

void FreeIndexAdd(HEAPREC* heap, uint8_t* block) {
  FreeIndex* index = heap->index;
  SetBit(UnitBits(index), Summary(index), UnitOf(heap, block));
  if (SizeOf(block) > kBlockHeaderSize) BinInsert(index, block);
}

void FreeIndexRemove(HEAPREC* heap, uint8_t* block, uint32_t listedSize) {
  FreeIndex* index = heap->index;
  uint32_t unit = UnitOf(heap, block);
  ClearBit(UnitBits(index), Summary(index), unit);
  if (TestBit(MarkBits(index), unit)) ClearBit(MarkBits(index), MarkSummary(index), unit);
  if (listedSize > kBlockHeaderSize) BinRemove(index, block, listedSize);
}

void FreeIndexResize(HEAPREC* heap, uint8_t* block, uint32_t listedSize) {
  FreeIndex* index = heap->index;
  uint32_t unit = UnitOf(heap, block);
  if (TestBit(MarkBits(index), unit)) ClearBit(MarkBits(index), MarkSummary(index), unit);
  if (listedSize > kBlockHeaderSize) BinRemove(index, block, listedSize);
  BinInsert(index, block);  // it grew: it has a payload
}

bool FreeIndexHas(HEAPREC* heap, uint8_t* block) {
  return TestBit(UnitBits(heap->index), UnitOf(heap, block));
}

uint8_t* FreeIndexBelow(HEAPREC* heap, uint8_t* block) {
  FreeIndex* index = heap->index;
  uint32_t unit = UnitOf(heap, block);
  if (unit == 0) return nullptr;
  uint64_t* bits = UnitBits(index);
  uint32_t word = unit / 64;
  uint64_t below = Word(bits, word) & ((uint64_t{1} << (unit % 64)) - 1);
  if (below != 0) return BlockOfUnit(heap, word * 64 + static_cast<uint32_t>(HighestBit(below)));
  // The nearest word below with a bit, through the summary.
  uint64_t* summary = Summary(index);
  uint32_t summaryWord = word / 64;
  uint64_t candidates = summary[summaryWord] & ((uint64_t{1} << (word % 64)) - 1);
  while (candidates == 0) {
    if (summaryWord == 0) return nullptr;
    candidates = summary[--summaryWord];
  }
  uint32_t found = summaryWord * 64 + static_cast<uint32_t>(HighestBit(candidates));
  return BlockOfUnit(heap, found * 64 + static_cast<uint32_t>(HighestBit(Word(bits, found))));
}

uint8_t* FreeIndexBestFit(HEAPREC* heap, uint32_t size) {
  FreeIndex* index = heap->index;
  uint32_t bin = size >> kUnitShift;
  // Within 15 bytes: the sizes `size` and `size` + 8; the lower block wins.
  uint8_t* close = nullptr;
  for (uint32_t candidate = bin; candidate < bin + 2 && candidate < kBinCount; ++candidate) {
    if (index->binHeads[candidate] == 0) continue;
    uint8_t* lowest = LowestInBin(index, candidate);
    if (close == nullptr || lowest < close) close = lowest;
  }
  if (close != nullptr) return close;
  uint32_t larger = BinInUseFrom(index, bin + 2);
  return larger < kBinCount ? LowestInBin(index, larger) : nullptr;
}
