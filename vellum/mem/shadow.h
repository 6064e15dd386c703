// What AddressSanitizer may know of the manager's memory.
//
// Under AddressSanitizer the manager marks every byte of its heaps that is
// not a caller's payload as poisoned: block headers, guard words, slack,
// free blocks and the free space above the top, and in a large block's
// region the header and the tail of the last page. A block's payload is
// unpoisoned exactly, from its first byte to its last, when it is handed
// out, and poisoned again when it is released; a region is unpoisoned
// before it goes back to the system. So a read one byte past a payload, or
// of a released block, is reported where it happens.
//
// The manager itself reads and writes those bytes: its functions that touch
// block memory carry MEM_UNWATCHED, and go through the byte helpers below,
// never through memcpy (which the sanitizer checks whoever calls it).
// Without the sanitizer all of this is nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VMEM_SHADOW 1
#endif
#endif
#if !defined(VMEM_SHADOW) && defined(__SANITIZE_ADDRESS__)
#define VMEM_SHADOW 1
#endif

#if defined(VMEM_SHADOW)
#include <sanitizer/asan_interface.h>
#define MEM_UNWATCHED __attribute__((no_sanitize_address))
constexpr bool kShadowWatched = true;
MEM_UNWATCHED inline void ShadowPoison(const void* at, size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
MEM_UNWATCHED inline void ShadowUnpoison(const void* at, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
#define MEM_UNWATCHED
constexpr bool kShadowWatched = false;
inline void ShadowPoison(const void*, size_t) {}
inline void ShadowUnpoison(const void*, size_t) {}
#endif

// Little-endian loads and stores of the manager's own fields, byte by byte.
MEM_UNWATCHED inline uint16_t RawLoad16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}
MEM_UNWATCHED inline uint32_t RawLoad32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
MEM_UNWATCHED inline void RawStore16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
MEM_UNWATCHED inline void RawStore32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Copies `bytes` bytes that may be poisoned (for the tests that look at
// headers and released blocks); volatile, so that it stays a byte loop and
// never becomes a call of memcpy.
MEM_UNWATCHED inline void RawCopy(void* to, const void* from, size_t bytes) {
  const volatile uint8_t* source = static_cast<const volatile uint8_t*>(from);
  volatile uint8_t* target = static_cast<volatile uint8_t*>(to);
  for (size_t i = 0; i < bytes; ++i) target[i] = source[i];
}
