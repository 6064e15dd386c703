// Heap keys: which family of heaps a (source name, line) pair allocates from.
//
// The key only groups allocations, so any deterministic hash serves. Ours is
// a multiply-xor walk over the name's bytes, seeded with the line, with a
// final mix so that the lowest 8 bits (the chain) depend on every byte.
//
// The memo remembers the last pair of the calling thread: call sites pass
// the same literal again and again, and comparing the pointer, the line and
// the first four bytes is cheaper than hashing. A memo per thread stays
// consistent without a lock. If a remembered buffer is found holding another
// name, that thread's memo is switched off for good, since such a caller
// reuses buffers and a pointer says nothing about the name.
#include <cstring>

#include "mem/mem.h"

namespace {

constexpr uint32_t kZeroLineSeed = 0x5BD1E995u;
constexpr uint32_t kStepMultiplier = 0x01000193u;
constexpr uint32_t kMixMultiplier = 0x7FEB352Du;

struct KeyMemo {
  bool enabled = true;
  bool valid = false;
  const char* name = nullptr;
  int32_t line = 0;
  uint8_t head[4] = {0, 0, 0, 0};
  uint32_t key = 0;
};

thread_local KeyMemo memo;

// The first four bytes of the name, stopping after its terminator.
void NameHead(const char* name, uint8_t head[4]) {
  std::memset(head, 0, 4);
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<uint8_t>(name[i]);
    if (name[i] == '\0') break;
  }
}

uint32_t HashName(const char* name, int32_t line) {
  uint32_t hash = line != 0 ? static_cast<uint32_t>(line) : kZeroLineSeed;
  hash *= 0x9E3779B1u;
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(name); *byte != 0; ++byte)
    hash = (hash ^ *byte) * kStepMultiplier;
  hash ^= hash >> 16;
  hash *= kMixMultiplier;
  hash ^= hash >> 15;
  return hash;
}

}  // namespace

uint32_t HeapKey(const char* name, int32_t line) {
  uint8_t head[4] = {0, 0, 0, 0};
  if (name != nullptr) NameHead(name, head);
  if (memo.enabled && memo.valid && memo.name == name && memo.line == line) {
    if (std::memcmp(memo.head, head, 4) == 0) return memo.key;
    memo.enabled = false;
  }
  uint32_t key = 1;
  if (name != nullptr) {
    key = HashName(name, line) & 0x7FFFFFFFu;
    if (key == 0) key = 1;
  }
  memo.valid = true;
  memo.name = name;
  memo.line = line;
  std::memcpy(memo.head, head, 4);
  memo.key = key;
  return key;
}
