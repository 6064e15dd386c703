// Exploding a sector of a file imploded as a whole (BLOCK_IMPLODE), with a
// work area of the archive module.
#include <string.h>

#include "comp/explode.h"
#include "file/file.h"
#include "file/read_worker.h"

namespace {

const char kSource[] = "VFile";

// Each allocated at its first imploded sector and kept for the process's
// life. The worker reads without gArchiveLock, every other reader under it,
// so each area has one user at a time.
void* gExplodeWork = nullptr;
void* gWorkerExplodeWork = nullptr;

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
  void*& work = OnReadWorkerThread() ? gWorkerExplodeWork : gExplodeWork;
  if (work == nullptr) work = VMemAlloc(EXPLODE_WORK_SIZE, kSource, __LINE__, 0);
  SectorStream stream{input, 0, inputLength, output, 0, capacity};
  Explode(ReadSector, WriteSector, work, &stream);  // what was written is the result
  return stream.written;
}
