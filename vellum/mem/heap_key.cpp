// Heap keys: which family of heaps a (source name, line) pair allocates from.
//
// The key only groups allocations, so any deterministic hash serves. Ours is
// a multiply-xor walk over the name's bytes, seeded with the line, with a
// final mix so that the lowest 8 bits (the chain) depend on every byte.
//
// The memo remembers recent pairs of the calling thread: call sites pass
// the same literal again and again, and comparing the pointer, the line and
// the first four bytes (one word) is cheaper than hashing. A few sites often
// take turns, so the memo is a table of pairs, each in the slot that a few
// bits of its pointer and line pick, rather than the last pair alone (which
// such sites would keep pushing out, and whose test a processor would keep
// guessing wrong).
// A memo per thread stays consistent without a lock. If a remembered buffer
// is found holding another name, that thread's memo is switched off for
// good, since such a caller reuses buffers and a pointer says nothing about
// the name.
//
// Each remembered pair also carries a note of where its key's allocations
// went, which VMemAlloc keeps (see HeapNote).
#include <cstring>

#include "mem/mem.h"

namespace {

constexpr uint32_t kZeroLineSeed = 0x5BD1E995u;
constexpr uint32_t kStepMultiplier = 0x01000193u;
constexpr uint32_t kMixMultiplier = 0x7FEB352Du;

}  // namespace

__thread KeyMemo gKeyMemo;

namespace {

// The first four bytes of the name as one word, zero after its terminator;
// *whole tells whether they lie within the name.
uint32_t NameHead(const char* name, bool* whole) {
  uint8_t head[4] = {0, 0, 0, 0};
  *whole = false;
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<uint8_t>(name[i]);
    if (name[i] == '\0') break;
    if (i == 2) *whole = true;  // three characters: the fourth byte is readable
  }
  uint32_t word;
  std::memcpy(&word, head, 4);
  return word;
}

// The hash of the name and line; *head and *whole as NameHead gives them,
// taken on the way.
uint32_t HashName(const char* name, int32_t line, uint32_t* head, bool* whole) {
  uint32_t hash = line != 0 ? static_cast<uint32_t>(line) : kZeroLineSeed;
  hash *= 0x9E3779B1u;
  uint8_t first[4] = {0, 0, 0, 0};
  uint32_t at = 0;
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(name); *byte != 0; ++byte, ++at) {
    if (at < 4) first[at] = *byte;
    hash = (hash ^ *byte) * kStepMultiplier;
  }
  std::memcpy(head, first, 4);
  *whole = at >= 3;
  hash ^= hash >> 16;
  hash *= kMixMultiplier;
  hash ^= hash >> 15;
  return hash;
}

// Whether the entry remembers the pair; *key then gets its key. A pointer and
// line remembered with other first bytes switch the memo off.
bool Recall(KeyMemo& m, const MemoEntry& entry, const char* name, int32_t line, uint32_t* key) {
  if (entry.name != name || entry.line != line) return false;
  uint32_t head = 0;
  if (entry.wholeHead) {
    // The same buffer held four readable bytes of a name before.
    std::memcpy(&head, name, 4);
  } else {
    bool whole = false;
    head = NameHead(name, &whole);
  }
  if (head == entry.head) {
    *key = entry.key;
    return true;
  }
  m.disabled = true;
  return false;
}

}  // namespace

uint32_t HeapKeyRemember(const char* name, int32_t line, HeapNote** note) {
  *note = nullptr;
  if (name == nullptr) return 1;
  KeyMemo& m = gKeyMemo;
  MemoEntry& entry = m.slots[MemoSlotOf(name, line)];
  uint32_t key = 0;
  if (!m.disabled && Recall(m, entry, name, line, &key)) {
    *note = &entry.note;
    return key;
  }
  bool whole = false;
  uint32_t head = 0;
  key = HashName(name, line, &head, &whole) & 0x7FFFFFFFu;
  if (key == 0) key = 1;
  entry.wholeHead = whole;
  entry.name = name;
  entry.line = line;
  entry.head = head;
  entry.key = key;
  entry.note = HeapNote{};
  if (!m.disabled) *note = &entry.note;
  return key;
}

uint32_t HeapKey(const char* name, int32_t line) {
  HeapNote* note = nullptr;
  return HeapKeyNoted(name, line, &note);
}
