// Large blocks: a payload in a region of its own, with a 12-byte header in
// front of it and a stub block in the heap that refers to it.
//
// The payload's place in the region: at the start, or, with a debugging
// option on, so that it ends at a page boundary. Under "Protect Memory" it
// ends exactly there and the page after it stays reserved without access, so
// a write one byte past the block faults. Otherwise the start keeps the
// payload alignment (under "Debug Memory" alone the end then lies up to
// alignment - 1 bytes before the boundary).
#include "mem/mem.h"

MEM_UNWATCHED void* PlaceLargePayload(uint8_t* stub, uint32_t bytes) {
  uint32_t total = bytes + kLargeHeaderSize;
  uint32_t offset = 0;
  if (gDebugMemory != 0 || gProtectMemory != 0)
    offset = (gPageSize - total % gPageSize) % gPageSize;
  if (gProtectMemory == 0) {
    uint32_t misalignment = (offset + kLargeHeaderSize) % kPayloadAlignment;
    if (misalignment != 0)
      offset = offset >= misalignment ? offset - misalignment
                                      : offset + kPayloadAlignment - misalignment;
  }
  uint32_t used = offset + total;
  uint32_t reserve = gProtectMemory != 0 ? used + 4 : used;
  uint8_t* region = ArenaReserve(reserve, kRegionLarge);
  if (region == nullptr) return nullptr;
  if (!ArenaCommit(region, 0, used)) {
    ArenaRelease(region);
    return nullptr;
  }

  uint8_t* header = region + offset;
  uint8_t* payload = header + kLargeHeaderSize;
  // All of the region's pages but the payload are the manager's.
  ShadowPoison(region, (used + gPageSize - 1) / gPageSize * gPageSize);
  ShadowUnpoison(payload, bytes);
  uint16_t units = static_cast<uint16_t>((uint64_t{bytes} + 0xFFFF) >> 16);
  // The payload's start follows the size, so the header may be unaligned.
  RawStore32(header + 0, ArenaOffset(stub));
  RawStore16(header + 4, units);
  header[6] = 0;  // slack
  header[7] = BLOCK_LARGE | BLOCK_LARGE_HEADER;
  RawStore32(header + 8, HeaderOf(stub)->signature);

  RawStore32(stub + kBlockHeaderSize, ArenaOffset(payload));
  return payload;
}

void ReleaseLargePayload(void* payload) {
  uintptr_t header = reinterpret_cast<uintptr_t>(payload) - kLargeHeaderSize;
  ArenaRelease(reinterpret_cast<uint8_t*>(header & ~static_cast<uintptr_t>(gPageSize - 1)));
}
