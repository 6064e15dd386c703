// The free list of a heap: free blocks below the top, singly linked through
// their signature words (arena offsets, 0 ends the list), in address order.
//
// Releases keep the list ordered and merged while the heap's merge budget
// lasts (it is refilled to 4 at every carve). Beyond it a release only marks
// the block free, and the next carve rebuilds the list in one pass over the
// block headers. Two neighbours merge only while the sum of their sizes fits
// the 16-bit size field.
//
// A heap with a free index (free_index.cpp) finds the same blocks through it:
// the best fit, and a released block's listed neighbours and place in the
// list, which the walk finds as follows. The walk passes every listed block
// below the released one, and only the one directly below can end where it
// starts: it absorbs the released block when the sizes fit. Then, as long as
// the next listed block starts where the (merged) block ends and the sizes
// fit, the block absorbs it.
#include "mem/mem.h"

namespace {

uint32_t SizeOf(uint8_t* block) { return HeaderOf(block)->size; }

// ReleaseBlock's merge and insert with the index. The released block is not
// listed, so one search for the listed block below it gives every
// predecessor the list changes need. When that block absorbs the released
// one it keeps its place in the list (it only leaves when the merged block
// comes to end at the top); otherwise it is the released block's
// predecessor, which is also the predecessor of any upper neighbour the
// block absorbs and of its own place.
void MergeIndexed(HEAPREC* heap, uint8_t* block) {
  uint8_t* previous = FreeIndexBelow(heap, block);
  uint8_t* merged = block;
  uint32_t listedSize = 0;  // when the lower neighbour absorbed the block: its size in the index
  if (previous != nullptr && previous + SizeOf(previous) == block &&
      SizeOf(previous) + SizeOf(block) <= kMaxBlockSize) {
    merged = previous;
    listedSize = SizeOf(previous);
    HeaderOf(merged)->size = static_cast<uint16_t>(listedSize + SizeOf(block));
  }
  for (;;) {
    uint8_t* above = merged + SizeOf(merged);
    if (above >= heap->top || !FreeIndexHas(heap, above) ||
        SizeOf(above) + SizeOf(merged) > kMaxBlockSize)
      break;
    if (listedSize != 0) {
      SetNextFree(merged, NextFree(above));
    } else {
      LinkBehind(heap, previous, NextFree(above));
    }
    FreeIndexRemove(heap, above, SizeOf(above));
    HeaderOf(merged)->size = static_cast<uint16_t>(SizeOf(merged) + SizeOf(above));
  }
  if (merged + SizeOf(merged) == heap->top) {
    heap->top = merged;
    if (listedSize != 0) {
      LinkBehind(heap, FreeIndexBelow(heap, merged), NextFree(merged));
      FreeIndexRemove(heap, merged, listedSize);
    }
    return;
  }
  if (listedSize != 0) {
    FreeIndexResize(heap, merged, listedSize);
    return;
  }
  SetNextFree(block, previous == nullptr ? heap->freeList : NextFree(previous));
  LinkBehind(heap, previous, block);
  FreeIndexAdd(heap, block);
}

}  // namespace

void RebuildFreeList(HEAPREC* heap) {
  uint8_t* last = nullptr;
  if (heap->index != nullptr) {
    FreeIndexRebuild(heap);
    return;
  }
  heap->freeList = nullptr;
  uint8_t* block = heap->firstBlock;
  while (block < heap->top) {
    uint32_t size = SizeOf(block);
    if (size < kBlockHeaderSize) break;  // a header overwritten by its neighbour's payload
    uint8_t* following = block + size;
    if ((HeaderOf(block)->flags & BLOCK_FREE) != 0) {
      if (last != nullptr && last + SizeOf(last) == block && SizeOf(last) + size <= kMaxBlockSize) {
        HeaderOf(last)->size = static_cast<uint16_t>(SizeOf(last) + size);
      } else {
        SetNextFree(block, nullptr);
        LinkBehind(heap, last, block);
        last = block;
      }
    }
    block = following;
  }
}

uint8_t* FindBestFit(HEAPREC* heap, uint32_t size, uint8_t** previous) {
  if (heap->index != nullptr && size > kBlockHeaderSize) {
    uint8_t* fit = FreeIndexBestFit(heap, size);
    *previous = fit == nullptr ? nullptr : FreeIndexBelow(heap, fit);
    return fit;
  }
  uint8_t* best = nullptr;
  uint8_t* bestPrevious = nullptr;
  uint32_t bestSurplus = 0;
  uint8_t* before = nullptr;
  for (uint8_t* block = heap->freeList; block != nullptr; before = block, block = NextFree(block)) {
    uint32_t have = SizeOf(block);
    if (have < size) continue;
    uint32_t surplus = have - size;
    if (best == nullptr || surplus < bestSurplus) {
      best = block;
      bestPrevious = before;
      bestSurplus = surplus;
      if (surplus < kSplitSurplus) break;
    }
  }
  *previous = bestPrevious;
  return best;
}

void ReleaseBlock(HEAPREC* heap, uint8_t* block) {
  BlockHeader* header = HeaderOf(block);
  --heap->blocksInUse;
  header->slack = 0;
  header->flags = BLOCK_FREE;
  header->signature = 0;

  if (heap->mergeBudget != 0 && heap->freeList == nullptr) {
    // Nothing to merge with: the block lowers the top or is the whole list.
    --heap->mergeBudget;
    if (block + SizeOf(block) == heap->top) {
      heap->top = block;
    } else {
      heap->freeList = block;
      if (heap->index != nullptr) FreeIndexAdd(heap, block);
    }
  } else if (heap->mergeBudget != 0 && heap->index != nullptr) {
    --heap->mergeBudget;
    MergeIndexed(heap, block);
  } else if (heap->mergeBudget != 0) {
    --heap->mergeBudget;
    uint8_t* kept = nullptr;          // the last list member left in place
    uint8_t* insertBehind = nullptr;  // the last list member below the block
    uint8_t* free = heap->freeList;
    while (free != nullptr && free <= block + SizeOf(block)) {
      uint8_t* following = NextFree(free);
      uint32_t freeSize = SizeOf(free);
      uint32_t blockSize = SizeOf(block);
      if (freeSize + blockSize <= kMaxBlockSize) {
        if (free == block + blockSize) {  // the block absorbs its upper neighbour
          HeaderOf(block)->size = static_cast<uint16_t>(blockSize + freeSize);
          LinkBehind(heap, kept, following);
          free = following;
          continue;
        }
        if (free + freeSize == block) {  // the lower neighbour absorbs the block
          HeaderOf(free)->size = static_cast<uint16_t>(freeSize + blockSize);
          block = free;
          LinkBehind(heap, kept, following);
          free = following;
          continue;
        }
      }
      if (free < block) insertBehind = free;
      kept = free;
      free = following;
    }
    if (block + SizeOf(block) == heap->top) {
      heap->top = block;
    } else {
      SetNextFree(block, insertBehind == nullptr ? heap->freeList : NextFree(insertBehind));
      LinkBehind(heap, insertBehind, block);
    }
  } else if (block + SizeOf(block) == heap->top) {
    heap->top = block;
  } else if (heap->index != nullptr) {
    FreeIndexMark(heap, block);
  }

  if (heap->blocksInUse == 0) {
    gHeapAwaitingRelease.store(heap, std::memory_order_relaxed);
    gChains[heap->chain].emptyHeap.store(1, std::memory_order_relaxed);
  }
}
