// VMemAlloc and its second stage, VMemHeapAlloc.
#include <cstring>

#include "mem/mem.h"

namespace {

constexpr uint32_t kCallerFlagLow = 0x04000000u;
constexpr uint32_t kCallerFlagHigh = 0x08000000u;
constexpr char kHeapAllocName[] = "VMemHeapAlloc()";

// Where a failure in a heap is reported: the heap's own source name and line,
// or this function when the heap has no name. Copied while the chain lock is
// held, since the heap may go once it is released.
struct FailurePlace {
  char name[kStoredNameMax + 1];
  int32_t line;
};

void NoteFailurePlace(const HEAPREC* heap, FailurePlace* place) {
  const char* name = HeapName(heap);
  if (name[0] == '\0') {
    std::memcpy(place->name, kHeapAllocName, sizeof kHeapAllocName);
    place->line = VERR_LINE_FUNCTION;
    return;
  }
  std::memcpy(place->name, name, std::strlen(name) + 1);  // stored names fit
  place->line = heap->line;
}

}  // namespace

void MemFatal(uint32_t code, const char* name, int32_t line) {
  VErrDisplayError(code, name, line, nullptr, FALSE, 1);
  // The report ends the process; it returns when another report is under way.
  ExitProcess(1);
}

namespace {

uint8_t CallerBits(uint32_t flags) {
  return static_cast<uint8_t>(((flags & kCallerFlagLow) != 0 ? BLOCK_CALLER_LOW : 0) |
                              ((flags & kCallerFlagHigh) != 0 ? BLOCK_CALLER_HIGH : 0));
}

// VMemHeapAlloc beyond the common carve: the size check, the free list, a
// full heap, large blocks, failures and the fills of the options. `taken`
// is LockChain's answer.
[[gnu::noinline]] void* HeapAllocFull(int32_t chain, HEAPREC* heap, uint32_t flags, uint32_t bytes, bool taken) {
  FailurePlace place;
  if (bytes >= kFatalSize) {
    NoteFailurePlace(heap, &place);
    UnlockChain(chain, taken);
    MemFatal(ERROR_NOT_ENOUGH_MEMORY, place.name, place.line);
  }
  HEAPREC* used = heap;
  void* payload = CarveBlock(&used, bytes, CallerBits(flags));
  if (payload == nullptr) NoteFailurePlace(used, &place);
  UnlockChain(chain, taken);

  HEAPREC* awaiting = gHeapAwaitingRelease.load(std::memory_order_relaxed);
  if (awaiting != nullptr && awaiting != used) ReleaseSweep();
  if (payload == nullptr) MemFatal(ERROR_NOT_ENOUGH_MEMORY, place.name, place.line);

  if ((flags & VMEM_ZERO) != 0) {
    VMemZero(payload, bytes);
  } else if (gDebugMemory != 0) {
    VMemFill(payload, bytes, kFreshFill);
  }
  return payload;
}

// VMemHeapAlloc, inline here so that VMemAlloc runs the common carve without
// a second call.
[[gnu::always_inline]] MEM_UNWATCHED inline void* HeapAlloc(int32_t chain, HEAPREC* heap, uint32_t flags, uint32_t bytes,
                                                            bool taken) {
  void* payload = CarveAtTop(heap, bytes, CallerBits(flags));
  if (payload == nullptr) payload = CarveFromIndex(heap, bytes, CallerBits(flags));
  if (payload == nullptr) return HeapAllocFull(chain, heap, flags, bytes, taken);
  UnlockChain(chain, taken);
  HEAPREC* awaiting = gHeapAwaitingRelease.load(std::memory_order_relaxed);
  if (awaiting != nullptr && awaiting != heap) ReleaseSweep();
  if ((flags & VMEM_ZERO) != 0) VMemZero(payload, bytes);  // no option is on: no 0xEE fill
  return payload;
}

// The first heap with `key` in its chain (lock held), made when there is
// none; the note, when there is one, spares the walk.
// Past the note: the walk, and the heap's creation.
[[gnu::noinline]] HEAPREC* FindFirstHeapOfKey(int32_t chain, uint32_t key, HeapNote* note, const char* sourceName,
                                             int32_t line, bool taken) {
  HeapChain& links = gChains[chain];
  HEAPREC* heap = links.head;
  while (heap != nullptr && heap->key != key) heap = heap->next;
  if (heap == nullptr) {
    heap = CreateHeap(chain, key, sourceName, line, kFirstHeapReserve, kFirstHeapCommit);
    if (heap == nullptr) {
      UnlockChain(chain, taken);
      MemFatal(ERROR_NOT_ENOUGH_MEMORY, sourceName, line);
    }
  }
  if (note != nullptr) {
    note->heap = heap;
    note->generation = links.generation;
  }
  return heap;
}

[[gnu::always_inline]] inline HEAPREC* FirstHeapOfKey(int32_t chain, uint32_t key, HeapNote* note,
                                                      const char* sourceName, int32_t line, bool taken) {
  if (note != nullptr && note->heap != nullptr && note->generation == gChains[chain].generation) return note->heap;
  return FindFirstHeapOfKey(chain, key, note, sourceName, line, taken);
}

// VMemAlloc for a pair that the memo does not recall at once.
[[gnu::noinline]] MEM_UNWATCHED void* AllocUnrecalled(uint32_t bytes, const char* sourceName, int32_t line,
                                                      uint32_t flags) {
  HeapNote* note = nullptr;
  uint32_t key = HeapKeyRemember(sourceName, line, &note);
  int32_t chain = static_cast<int32_t>(key & 0xFF);
  bool taken = LockChain(chain);
  HEAPREC* heap = FirstHeapOfKey(chain, key, note, sourceName, line, taken);
  return HeapAlloc(chain, heap, flags, bytes, taken);  // VMemHeapAlloc
}

}  // namespace

MEM_UNWATCHED void* VMemHeapAlloc(int32_t chain, HEAPREC* heap, uint32_t flags, uint32_t bytes) {
  return HeapAlloc(chain, heap, flags, bytes, true);  // its caller entered the lock
}

MEM_UNWATCHED void* VMemAlloc(uint32_t bytes, const char* sourceName, int32_t line, uint32_t flags) {
  if (!MemInitialise())
    MemFatal(VELLUM_ERROR_MEMORY_NOT_INITIALIZED, "VMemAlloc()", VERR_LINE_FUNCTION);
  MemoEntry* entry = sourceName != nullptr ? MemoRecall(sourceName, line) : nullptr;
  if (entry == nullptr) return AllocUnrecalled(bytes, sourceName, line, flags);
  uint32_t key = entry->key;
  int32_t chain = static_cast<int32_t>(key & 0xFF);
  bool taken = LockChain(chain);
  HEAPREC* heap = FirstHeapOfKey(chain, key, &entry->note, sourceName, line, taken);
  return HeapAlloc(chain, heap, flags, bytes, taken);  // VMemHeapAlloc
}
