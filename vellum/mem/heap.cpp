// Heaps: creating one at the head of its chain, committing its pages on
// demand, and the release sweep that gives emptied heaps back.
#include <cstring>

#include "mem/mem.h"

namespace {

// Works for a unit that is no power of two, but not for zero, and value + unit - 1 must not wrap:
// 5000 with unit 4096 gives 9095 / 4096 = 2 units, so 8192.
uint32_t RoundUpTo(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

HEAPREC* CreateHeap(int32_t chain, uint32_t key, const char* name, int32_t line, uint32_t reserve,
                    uint32_t commit) {
  uint8_t* region = ArenaReserve(reserve, kRegionHeap);
  if (region == nullptr) return nullptr;
  if (!ArenaCommit(region, 0, commit)) {
    ArenaRelease(region);
    return nullptr;
  }
  uint32_t nameLength = 0;
  if (name != nullptr)
    while (nameLength < kStoredNameMax && name[nameLength] != '\0') ++nameLength;

  HEAPREC* heap = reinterpret_cast<HEAPREC*>(region);
  char* storedName = reinterpret_cast<char*>(heap + 1);
  if (nameLength > 0) std::memcpy(storedName, name, nameLength);
  storedName[nameLength] = '\0';
  // The extra byte is the name's terminator. Block headers are 8 bytes, so aligning the first
  // block aligns its payload too.
  uint32_t firstOffset =
      RoundUpTo(static_cast<uint32_t>(sizeof(HEAPREC)) + nameLength + 1, kPayloadAlignment);

  heap->next = gChains[chain].head;
  heap->key = key;
  heap->chain = chain;
  // The low half lets HeapOfSignature get from a block to this record: a region at arena offset
  // 0x30000 has index 3 and signature 0x6F6D0003.
  heap->signature = kSignatureHigh | ArenaIndex(region);
  heap->blocksInUse = 0;
  heap->firstBlock = region + firstOffset;
  heap->top = heap->firstBlock;
  heap->freeList = nullptr;
  heap->mergeBudget = kMergeBudget;
  heap->commitStep = commit;
  heap->committed = commit;
  heap->reserved = reserve;
  heap->line = line;
  heap->index = nullptr;
  // The record and its name stay open; the space for blocks is the manager's
  // until a block is handed out.
  ShadowPoison(heap->firstBlock, commit - firstOffset);
  if (gFreeIndexEnabled && gOptionsRead && gDebugMemory == 0) {
    // Without its index a heap still works, by walking its list.
    uint32_t bytes = FreeIndexBytes(reserve);
    uint8_t* index = ArenaReserve(bytes, kRegionIndex);
    if (index != nullptr && ArenaCommit(index, 0, bytes)) {
      heap->index = FreeIndexInit(index, reserve);
    } else if (index != nullptr) {
      ArenaRelease(index);
    }
  }
  // Linked last, so the failure returns above leave the chain untouched.
  gChains[chain].head = heap;
  ++gChains[chain].generation;
  return heap;
}

bool CommitHeapTo(HEAPREC* heap, uint32_t end) {
  if (end <= heap->committed) return true;
  // With 0x1000 committed, a step of 0x1000 and end 0x2100, the missing 0x1100 bytes become
  // 0x2000.
  uint32_t amount = RoundUpTo(end - heap->committed, heap->commitStep);
  if (amount > heap->reserved - heap->committed) amount = heap->reserved - heap->committed;
  if (!ArenaCommit(reinterpret_cast<uint8_t*>(heap), heap->committed, amount)) return false;
  ShadowPoison(RegionOf(heap) + heap->committed, amount);
  // Advanced only after the commit succeeded, so a refusal leaves the record true to the pages.
  heap->committed += amount;
  return true;
}

void ReleaseSweep() {
  gHeapAwaitingRelease.store(nullptr, std::memory_order_relaxed);
  for (int32_t number = 0; number < kChainCount; ++number) {
    HeapChain& chain = gChains[number];
    if (chain.emptyHeap.load(std::memory_order_relaxed) == 0) continue;
    bool taken = LockChain(number);
    // Cleared before the walk and under the lock ReleaseBlock's callers hold, so a heap emptied
    // later raises it again.
    chain.emptyHeap.store(0, std::memory_order_relaxed);
    HEAPREC** link = &chain.head;
    while (*link != nullptr) {
      HEAPREC* heap = *link;
      // Counted afresh, since a flagged heap may have handed out blocks again.
      if (heap->blocksInUse == 0) {
        *link = heap->next;
        // Outdates every HeapNote for this chain, which might name the heap released below.
        ++chain.generation;
        // The index goes first, because its pointer is read from the heap's own region.
        if (heap->index != nullptr) ArenaRelease(FreeIndexRegion(heap->index));
        ArenaRelease(reinterpret_cast<uint8_t*>(heap));
      } else {
        link = &heap->next;
      }
    }
    UnlockChain(number, taken);
  }
}
