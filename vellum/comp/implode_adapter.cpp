// DecompressImplode: the implode method through the explode routine. The
// parameter record carries the caller's buffers; the callbacks move bytes
// between them and the routine, never past either end.
#include "comp/comp.h"
#include "explode.h"

#include <string.h>

namespace {

// What explode hands back to both callbacks.
struct ImplodeParams {
  uint8_t* output;
  uint32_t written;
  uint32_t capacity;
  const uint8_t* input;
  uint32_t read;
  uint32_t inputLength;
};

// Delivers the smaller of the asked count and what is left of the input.
uint32_t ReadInput(uint8_t* buffer, uint32_t* count, void* param) {
  ImplodeParams* p = static_cast<ImplodeParams*>(param);
  uint32_t left = p->inputLength - p->read;
  uint32_t n = *count < left ? *count : left;
  if (n != 0) memcpy(buffer, p->input + p->read, n);
  p->read += n;
  return n;
}

// Keeps what fits in the output; bytes beyond the capacity are dropped.
void WriteOutput(uint8_t* buffer, uint32_t* count, void* param) {
  ImplodeParams* p = static_cast<ImplodeParams*>(param);
  uint32_t left = p->capacity - p->written;
  uint32_t n = *count < left ? *count : left;
  if (n != 0) memcpy(p->output + p->written, buffer, n);
  p->written += n;
}

}  // namespace

void DecompressImplode(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  if (output == nullptr || input == nullptr) {
    *size = 0;
    return;
  }
  void* work = VMemAlloc(EXPLODE_WORK_SIZE, kCompSource, 1045, 0);
  ImplodeParams params{output, 0, *size, input, 0, inputLength};
  Explode(ReadInput, WriteOutput, work, &params);  // the bytes written are the result
  VMemFree(work, kCompSource, 1063, 0);
  *size = params.written;
}
