// The guard word after an ordinary block's payload under "Debug Memory".
// (The fill patterns are written where blocks are handed out and released.)
#include <cstring>

#include "mem/mem.h"

void WriteGuardWord(uint8_t* block) {
  uint16_t guard = kGuardWord;
  std::memcpy(block + kBlockHeaderSize + PayloadLength(HeaderOf(block)), &guard, kGuardSize);
}

bool GuardWordIntact(const uint8_t* block) {
  const BlockHeader* header = reinterpret_cast<const BlockHeader*>(block);
  uint16_t guard = 0;
  std::memcpy(&guard, block + kBlockHeaderSize + PayloadLength(header), kGuardSize);
  return guard == kGuardWord;
}
