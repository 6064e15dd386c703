// Large blocks: a payload in a region of its own, with a 12-byte header in
// front of it and a stub block in the heap that refers to it.
//
// The payload's place in the region: at the start, or, with a debugging
// option on, so that it ends at a page boundary. Under "Protect Memory" it
// ends exactly there and the page after it stays reserved without access, so
// a write one byte past the block faults. Otherwise the start keeps the
// payload alignment (under "Debug Memory" alone the end then lies up to
// alignment - 1 bytes before the boundary).
#include <cstring>

#include "mem/mem.h"

void* PlaceLargePayload(uint8_t* stub, uint32_t bytes) {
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
  uint32_t stubOffset = ArenaOffset(stub);
  uint16_t units = static_cast<uint16_t>((uint64_t{bytes} + 0xFFFF) >> 16);
  uint8_t slack = 0;
  uint8_t flags = BLOCK_LARGE | BLOCK_LARGE_HEADER;
  uint32_t signature = HeaderOf(stub)->signature;
  // The payload's start follows the size, so the header may be unaligned.
  std::memcpy(header + 0, &stubOffset, 4);
  std::memcpy(header + 4, &units, 2);
  std::memcpy(header + 6, &slack, 1);
  std::memcpy(header + 7, &flags, 1);
  std::memcpy(header + 8, &signature, 4);

  uint32_t payloadOffset = ArenaOffset(payload);
  std::memcpy(stub + kBlockHeaderSize, &payloadOffset, 4);
  return payload;
}

void ReleaseLargePayload(void* payload) {
  uintptr_t header = reinterpret_cast<uintptr_t>(payload) - kLargeHeaderSize;
  ArenaRelease(reinterpret_cast<uint8_t*>(header & ~static_cast<uintptr_t>(gPageSize - 1)));
}
