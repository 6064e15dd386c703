// Finding a name's entry in an archive's hash table.
//
// The entry of a name lies in the slot given by its hash of type 0, or after
// it, going upward and wrapping. An empty slot ends the chain; a deleted one
// does not. Only the default entry (variant 0) is found. The walk visits
// each slot at most once, so a table without empty slots ends after one
// cycle.
#include "file/crypt.h"
#include "file/file.h"

uint32_t FindHashEntry(const ARCHIVEREC* archive, const char* name) {
  const uint32_t mask = archive->header->hashTableCount - 1;
  const uint32_t start = HashName(name, vcrypt::kHashTypeSlot) & mask;
  const uint32_t nameA = HashName(name, vcrypt::kHashTypeA);
  const uint32_t nameB = HashName(name, vcrypt::kHashTypeB);
  uint32_t slot = start;
  do {
    const vformat::HashEntry& entry = archive->hashTable[slot];
    if (entry.blockIndex == vformat::HASH_EMPTY) break;
    if (entry.nameHashA == nameA && entry.nameHashB == nameB &&
        entry.blockIndex != vformat::HASH_DELETED && entry.variant == 0) {
      return slot;
    }
    slot = (slot + 1) & mask;
  } while (slot != start);
  return kNoSlot;
}
