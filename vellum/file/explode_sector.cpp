// Exploding a sector of a file imploded as a whole (BLOCK_IMPLODE), with the
// archive module's one work area.
#include <string.h>

#include "explode.h"
#include "file/file.h"

namespace {

const char kSource[] = "VFile";

// Allocated at the first imploded sector and kept for the process's life.
// Only touched under gArchiveLock, so one explode runs at a time.
void* gExplodeWork = nullptr;

struct SectorStream {
  const uint8_t* input;
  uint32_t consumed;
  uint32_t inputLength;
  uint8_t* output;
  uint32_t written;
  uint32_t capacity;  // the sector's expected size: nothing is written beyond it
};

uint32_t ReadSector(uint8_t* buffer, uint32_t* count, void* param) {
  SectorStream* s = static_cast<SectorStream*>(param);
  const uint32_t left = s->inputLength - s->consumed;
  const uint32_t n = *count < left ? *count : left;
  if (n != 0) memcpy(buffer, s->input + s->consumed, n);
  s->consumed += n;
  return n;
}

// Keeps what fits in the sector and drops the rest of a stream that decodes
// to more than the sector's expected size.
void WriteSector(uint8_t* buffer, uint32_t* count, void* param) {
  SectorStream* s = static_cast<SectorStream*>(param);
  const uint32_t left = s->capacity - s->written;
  const uint32_t n = *count < left ? *count : left;
  if (n != 0) memcpy(s->output + s->written, buffer, n);
  s->written += n;
}

}  // namespace

uint32_t ExplodeSector(uint8_t* output, uint32_t capacity, const uint8_t* input,
                       uint32_t inputLength) {
  if (gExplodeWork == nullptr) gExplodeWork = VMemAlloc(EXPLODE_WORK_SIZE, kSource, __LINE__, 0);
  SectorStream stream{input, 0, inputLength, output, 0, capacity};
  Explode(ReadSector, WriteSector, gExplodeWork, &stream);  // what was written is the result
  return stream.written;
}
