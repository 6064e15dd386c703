// Carving a block from a heap: best fit from the free list with splitting,
// otherwise at the top, growing the heap's commit or chaining a heap of twice
// the size when the reservation is full.
#include "mem/mem.h"

namespace {

uint32_t TopOffset(HEAPREC* heap) { return static_cast<uint32_t>(heap->top - RegionOf(heap)); }

// The next heap of a full one: twice its reservation up to the largest, with
// one eighth of that as its first commit and commit step.
HEAPREC* ChainGrownHeap(HEAPREC* full) {
  uint32_t reserve =
      full->reserved >= kLargestHeapReserve ? kLargestHeapReserve : full->reserved * 2;
  return CreateHeap(full->chain, full->key, HeapName(full), full->line, reserve, reserve / 8);
}

}  // namespace

MEM_UNWATCHED void* CarveBlock(HEAPREC** heapInOut, uint32_t bytes, uint8_t callerBits) {
  HEAPREC* heap = *heapInOut;
  bool large = gProtectMemory != 0 || bytes > kLargestHeapPayload;
  bool guard = gDebugMemory != 0 && !large;
  uint32_t needed = kBlockHeaderSize + (large ? kStubPayload : bytes) + (guard ? kGuardSize : 0);
  uint32_t size = (needed + 7) & ~7u;

  if (heap->freeList != nullptr && heap->mergeBudget == 0) RebuildFreeList(heap);
  heap->mergeBudget = kMergeBudget;

  uint8_t* block = heap->freeList != nullptr ? TakeBestFit(heap, &size) : nullptr;
  if (block == nullptr) {
    if (TopOffset(heap) + size > heap->reserved) {
      HEAPREC* grown = ChainGrownHeap(heap);
      if (grown == nullptr) return nullptr;
      heap = grown;
      *heapInOut = heap;
    }
    uint32_t end = TopOffset(heap) + size;
    if (end > heap->committed && !CommitHeapTo(heap, end)) return nullptr;
    block = heap->top;
    heap->top += size;
  }

  BlockHeader* header = HeaderOf(block);
  header->size = static_cast<uint16_t>(size);
  header->slack = static_cast<uint8_t>(size - needed);
  header->flags = static_cast<uint8_t>((large ? BLOCK_LARGE : 0) | callerBits);
  header->signature = heap->signature;
  ++heap->blocksInUse;
  if (guard) {
    header->flags |= BLOCK_GUARD;
    WriteGuardWord(block);
  }
  if (!large) {
    ShadowUnpoison(block + kBlockHeaderSize, bytes);
    return block + kBlockHeaderSize;
  }

  void* payload = PlaceLargePayload(block, bytes);
  if (payload == nullptr) ReleaseBlock(heap, block);
  return payload;
}
