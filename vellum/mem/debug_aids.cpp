// The guard word after an ordinary block's payload under "Debug Memory".
// (The fill patterns are written where blocks are handed out and released.)
// The guard word is poisoned under the address sanitizer like the rest of
// the block's header and slack.
#include "mem/mem.h"

MEM_UNWATCHED void WriteGuardWord(uint8_t* block) {
  RawStore16(block + kBlockHeaderSize + PayloadLength(HeaderOf(block)), kGuardWord);
}

MEM_UNWATCHED bool GuardWordIntact(const uint8_t* block) {
  const BlockHeader* header = reinterpret_cast<const BlockHeader*>(block);
  return RawLoad16(block + kBlockHeaderSize + PayloadLength(header)) == kGuardWord;
}
