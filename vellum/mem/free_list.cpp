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
// list.
#include "mem/mem.h"

namespace {

MEM_UNWATCHED uint32_t SizeOf(uint8_t* block) { return HeaderOf(block)->size; }

}  // namespace

MEM_UNWATCHED void RebuildFreeList(HEAPREC* heap) {
  if (heap->index != nullptr) {
    FreeIndexRebuild(heap);
    return;
  }
  uint8_t* last = nullptr;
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

MEM_UNWATCHED uint8_t* FindBestFit(HEAPREC* heap, uint32_t size, uint8_t** previous) {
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

MEM_UNWATCHED uint8_t* TakeBestFit(HEAPREC* heap, uint32_t* size) {
  if (heap->index != nullptr) return FreeIndexTakeBestFit(heap, size);
  uint8_t* previous = nullptr;
  uint8_t* block = FindBestFit(heap, *size, &previous);
  if (block == nullptr) return nullptr;
  uint32_t have = SizeOf(block);
  if (have - *size >= kSplitSurplus) {
    LinkBehind(heap, previous, SplitRest(block, *size, have));
  } else {
    LinkBehind(heap, previous, NextFree(block));
    *size = have;
  }
  return block;
}

MEM_UNWATCHED void ReleaseBlock(HEAPREC* heap, uint8_t* block) {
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
    FreeIndexMergeRelease(heap, block);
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
