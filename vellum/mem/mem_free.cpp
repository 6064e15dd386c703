// VMemFree: the checks of a pointer, then its release into its heap.
//
// The checks read the bytes in front of the pointer only after the arena has
// said that they belong to a live region of ours and are committed, so a
// foreign pointer, or one into a heap or large region already given back, is
// refused without touching memory that may be gone.
#include "mem/mem.h"

namespace {

// Sets the code as the last error; under "Debug Memory" also shows the
// recoverable report with the caller's name and line.
void Report(uint32_t code, const char* name, int32_t line) {
  VErrSetLastError(code);
  if (gDebugMemory != 0) VErrDisplayError(code, name, line, nullptr, TRUE, 1);
}


// Whether [from, to) lies in the readable part of a live region of `kind`;
// *start gets the region's start.
bool Readable(const uint8_t* from, const uint8_t* to, RegionKind kind, uint8_t** start) {
  uint32_t readable = 0;
  if (ArenaLookup(from, start, &readable) != kind) return false;
  return from >= *start && to <= *start + readable;
}

// A released ordinary block: its header says free and nothing else (the
// signature word then holds a free-list link, not the signature).
MEM_UNWATCHED bool LooksReleased(const uint8_t* block, const uint8_t* regionEnd) {
  uint16_t size = RawLoad16(block);
  return block[3] == BLOCK_FREE && block[2] == 0 && size >= kBlockHeaderSize && size % 8 == 0 &&
         block + size <= regionEnd;
}

// The outcome of the checks: a code to refuse with, or the block to release.
struct Checked {
  uint32_t refusal = 0;
  bool guardBroken = false;
  uint8_t* block = nullptr;  // the ordinary block or the stub
  bool large = false;
};

MEM_UNWATCHED Checked CheckLarge(uint8_t* pointer, uint32_t signature) {
  Checked result;
  result.refusal = VELLUM_ERROR_INVALID_BLOCK;
  uint8_t* start = nullptr;
  if (!Readable(pointer - kLargeHeaderSize, pointer, kRegionLarge, &start)) return result;
  uint8_t* stub = ArenaAddress(RawLoad32(pointer - kLargeHeaderSize));
  if (!Readable(stub, stub + kBlockHeaderSize + kStubPayload, kRegionHeap, &start) ||
      stub < start + sizeof(HEAPREC))
    return result;
  const BlockHeader* stubHeader = HeaderOf(stub);
  if (stubHeader->signature != signature || (signature & 0xFFFF) != ArenaIndex(start) ||
      (stubHeader->flags & BLOCK_LARGE) == 0 || (stubHeader->flags & BLOCK_FREE) != 0 ||
      RawLoad32(stub + kBlockHeaderSize) != ArenaOffset(pointer))
    return result;
  result.refusal = 0;
  result.block = stub;
  result.large = true;
  return result;
}

MEM_UNWATCHED Checked Check(void* pointer) {
  Checked result;
  if (pointer == nullptr) {
    result.refusal = VELLUM_ERROR_FREE_NULL;
    return result;
  }
  uint8_t* payload = static_cast<uint8_t*>(pointer);
  uint8_t* start = nullptr;
  uint32_t readable = 0;
  RegionKind kind = ArenaLookup(payload - 1, &start, &readable);
  if (kind == kRegionReleased) {
    result.refusal = VELLUM_ERROR_BLOCK_NOT_ALLOCATED;  // its memory is gone
    return result;
  }
  uint8_t* block = payload - kBlockHeaderSize;
  uint32_t floor = kind == kRegionHeap ? static_cast<uint32_t>(sizeof(HEAPREC)) : 0;
  if ((kind != kRegionHeap && kind != kRegionLarge) || block < start + floor ||
      payload > start + readable) {
    result.refusal = VELLUM_ERROR_INVALID_BLOCK;
    return result;
  }
  uint32_t signature = RawLoad32(payload - 4);
  uint8_t flags = payload[-5];
  if ((signature >> 16) != kSignatureMark) {
    bool released = kind == kRegionHeap && LooksReleased(block, start + readable);
    result.refusal = released ? VELLUM_ERROR_BLOCK_NOT_ALLOCATED : VELLUM_ERROR_INVALID_BLOCK;
    return result;
  }
  if ((flags & BLOCK_FREE) != 0) {
    result.refusal = VELLUM_ERROR_BLOCK_NOT_ALLOCATED;
    return result;
  }
  if ((flags & BLOCK_LARGE_HEADER) != 0) return CheckLarge(payload, signature);

  // An ordinary block: it lies wholly in its own heap, and a stub is never
  // released by its own address (that would lose the large payload).
  const BlockHeader* header = HeaderOf(block);
  uint32_t guard = (flags & BLOCK_GUARD) != 0 ? kGuardSize : 0;
  if (kind != kRegionHeap || (flags & BLOCK_LARGE) != 0 ||
      (signature & 0xFFFF) != ArenaIndex(start) ||
      header->size < kBlockHeaderSize + guard + header->slack ||
      block + header->size > start + readable) {
    result.refusal = VELLUM_ERROR_INVALID_BLOCK;
    return result;
  }
  result.guardBroken = guard != 0 && !GuardWordIntact(block);
  result.block = block;
  return result;
}

// The common case, in one pass: an ordinary block in use, with no guard
// word, lying wholly in the readable part of the heap its signature names.
// Returns that block and sets *heap, or returns null when any of Check's
// questions might have another answer; Check then asks them in order.
MEM_UNWATCHED uint8_t* PlainBlock(void* pointer, HEAPREC** heap) {
  uint8_t* payload = static_cast<uint8_t*>(pointer);
  uint8_t* start = nullptr;
  uint32_t readable = 0;
  if (pointer == nullptr || ArenaLookup(payload - 1, &start, &readable) != kRegionHeap) return nullptr;
  uint8_t* block = payload - kBlockHeaderSize;
  uint8_t* end = start + readable;
  if (block < start + sizeof(HEAPREC) || payload > end) return nullptr;
  const BlockHeader* header = HeaderOf(block);
  constexpr uint8_t kNotPlain = BLOCK_GUARD | BLOCK_FREE | BLOCK_LARGE | BLOCK_LARGE_HEADER;
  if (header->signature != (kSignatureHigh | ArenaIndex(start)) || (header->flags & kNotPlain) != 0 ||
      header->size < kBlockHeaderSize + header->slack || block + header->size > end)
    return nullptr;
  *heap = reinterpret_cast<HEAPREC*>(start);
  return block;
}

// Releases a checked block (for a large block: its stub) under its chain's
// lock.
[[gnu::always_inline]] MEM_UNWATCHED inline void ReleaseChecked(HEAPREC* heap, uint8_t* block, void* pointer, bool large) {
  int32_t chain = heap->chain;
  bool taken = LockChain(chain);
  if (large) {
    ReleaseLargePayload(pointer);
  } else {
    uint32_t length = PayloadLength(HeaderOf(block));
    if (gDebugMemory != 0) VMemFill(pointer, length, kReleasedFill);
    ShadowPoison(pointer, length);
  }
  if (!ReleaseAtTop(heap, block) && !ReleaseIntoIndex(heap, block)) ReleaseBlock(heap, block);
  UnlockChain(chain, taken);
}

// VMemFree of any pointer but a plain block: the checks in order, their
// reports, then the release.
[[gnu::noinline]] MEM_UNWATCHED int FreeChecked(void* pointer, const char* sourceName, int32_t line) {
  Checked checked = Check(pointer);
  if (checked.refusal != 0) {
    Report(checked.refusal, sourceName, line);
    return 0;
  }
  if (checked.guardBroken) Report(VELLUM_ERROR_BLOCK_CORRUPT, sourceName, line);
  ReleaseChecked(HeapOfSignature(HeaderOf(checked.block)->signature), checked.block, pointer, checked.large);
  return 1;
}

}  // namespace

MEM_UNWATCHED int VMemFree(void* pointer, const char* sourceName, int32_t line, uint32_t flags) {
  (void)flags;  // no flag changes a release
  if (!MemInitialise()) {
    Report(VELLUM_ERROR_MEMORY_NOT_INITIALIZED, "VMemFree()", VERR_LINE_FUNCTION);
    return 0;
  }
  HEAPREC* heap = nullptr;
  uint8_t* block = PlainBlock(pointer, &heap);
  if (block == nullptr) return FreeChecked(pointer, sourceName, line);
  ReleaseChecked(heap, block, pointer, false);
  return 1;
}
