// The arena: where the manager's regions lie, and what it knows of each.
//
// The arena is 65,536 slots of 64 KB. On 32-bit it is the whole address space
// (base 0) and the system picks each region's place; on 64-bit it is one
// 4 GiB reservation made at initialisation, and the regions are
// sub-reservations at slots chosen here. Either way each slot records, in one
// atomic word, whether it belongs to a live region (its kind and first slot),
// belonged to one that was released, or was never ours. VMemFree reads this
// without a lock to make sure the bytes in front of a pointer exist before it
// reads them.
#include <mutex>

#include "mem/mem.h"

uintptr_t gArenaBase = 0;
std::atomic<uint32_t> gArenaSlots[kArenaSlotCount];
std::atomic<uint32_t> gRegionReadable[kArenaSlotCount];

namespace {

constexpr bool kOwnArena = sizeof(void*) > 4;

// By a region's first slot: its number of slots.
uint32_t regionSlots[kArenaSlotCount];

// Guards the choice of slots on 64-bit.
std::mutex placing;
uint32_t rover = 1;  // where the next search for free slots starts

bool SlotFree(uint32_t index) {
  return (gArenaSlots[index].load(std::memory_order_relaxed) >> 16) <= kRegionReleased;
}

// A run of `count` free slots, first fit from the rover; 0 when there is none
// (slot 0 is never handed out, so offsets of blocks are never 0).
uint32_t FindFreeSlots(uint32_t count) {
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t from = pass == 0 ? rover : 1;
    uint32_t run = 0;
    for (uint32_t index = from; index < kArenaSlotCount; ++index) {
      run = SlotFree(index) ? run + 1 : 0;
      if (run == count) {
        uint32_t first = index + 1 - count;
        rover = index + 1 < kArenaSlotCount ? index + 1 : 1;
        return first;
      }
    }
  }
  return 0;
}

void MarkSlots(uint32_t first, uint32_t count, uint32_t word) {
  for (uint32_t index = first; index < first + count; ++index)
    gArenaSlots[index].store(word, std::memory_order_release);
}

uint32_t SlotsFor(uint32_t bytes) {
  return static_cast<uint32_t>((uint64_t{bytes} + (1u << kArenaSlotShift) - 1) >> kArenaSlotShift);
}

}  // namespace

bool ArenaInitialise() {
  if (!kOwnArena) return true;
  void* arena = VirtualAlloc(nullptr, static_cast<SIZE_T>(kArenaBytes), MEM_RESERVE, PAGE_NOACCESS);
  if (arena == nullptr) return false;
  gArenaBase = reinterpret_cast<uintptr_t>(arena);
  return true;
}

uint8_t* ArenaReserve(uint32_t bytes, RegionKind kind) {
  uint32_t count = SlotsFor(bytes);
  uint8_t* region = nullptr;
  uint32_t first = 0;
  if (kOwnArena) {
    std::lock_guard<std::mutex> hold(placing);
    first = FindFreeSlots(count);
    if (first == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    region = static_cast<uint8_t*>(
        VirtualAlloc(ArenaAddress(first << kArenaSlotShift), bytes, MEM_RESERVE, PAGE_NOACCESS));
    if (region == nullptr) return nullptr;
    regionSlots[first] = count;
    gRegionReadable[first].store(0, std::memory_order_relaxed);
    MarkSlots(first, count, (static_cast<uint32_t>(kind) << 16) | first);
    return region;
  }
  region = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
  if (region == nullptr) return nullptr;
  // The system keeps regions apart, so each region's slots are written by
  // its owner alone.
  first = ArenaIndex(region);
  regionSlots[first] = count;
  gRegionReadable[first].store(0, std::memory_order_relaxed);
  MarkSlots(first, count, (static_cast<uint32_t>(kind) << 16) | first);
  return region;
}

bool ArenaCommit(uint8_t* region, uint32_t offset, uint32_t bytes) {
  if (VirtualAlloc(region + offset, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  gRegionReadable[ArenaIndex(region)].store(offset + bytes, std::memory_order_release);
  return true;
}

void ArenaRelease(uint8_t* region) {
  uint32_t first = ArenaIndex(region);
  uint32_t count = regionSlots[first];
  // What the manager poisoned in the region goes back unpoisoned, so that
  // whoever the system gives these pages to next may use them: up to the
  // end of the last page readable.
  uint32_t readable = gRegionReadable[first].load(std::memory_order_relaxed);
  ShadowUnpoison(region, (uint64_t{readable} + gPageSize - 1) / gPageSize * gPageSize);
  // The slots say "released" before the memory goes, so that a late VMemFree
  // of a block in it is refused without touching it.
  gRegionReadable[first].store(0, std::memory_order_relaxed);
  if (kOwnArena) {
    std::lock_guard<std::mutex> hold(placing);
    MarkSlots(first, count, static_cast<uint32_t>(kRegionReleased) << 16);
    VirtualFree(region, 0, MEM_RELEASE);
    return;
  }
  MarkSlots(first, count, static_cast<uint32_t>(kRegionReleased) << 16);
  VirtualFree(region, 0, MEM_RELEASE);
}
