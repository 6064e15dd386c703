// VCompDecompress: undoes the methods named by a block's method byte, last
// table entry first, moving the data between the caller's buffer and one
// scratch buffer so that the result ends in the caller's buffer.
//
// Block: byte 0 is the method byte (OR of the bits of kCompMethods in
// comp.h), the rest the packed data. A block as long as the expected output
// is stored as it is and has no method byte.
#include <string.h>

#include "comp/comp.h"

namespace {

// Whether a decoder writing up to `capacity` bytes at `out` could touch the
// `length` bytes it reads at `in`. The write side counts its whole capacity,
// not just the input's length: a decoder may write anywhere up to it while it
// still reads.
bool Overlaps(const uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t length) {
  const uintptr_t o = reinterpret_cast<uintptr_t>(out);
  const uintptr_t i = reinterpret_cast<uintptr_t>(in);
  return o < i + length && i < o + capacity;
}

}  // namespace

int VCompDecompress(uint8_t* destination, uint32_t* size, const uint8_t* source, uint32_t sourceLength) {
  if (destination == nullptr || size == nullptr || source == nullptr || sourceLength == 0 ||
      *size < sourceLength) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint32_t capacity = *size;
  if (sourceLength == capacity) {
    if (destination != source) memmove(destination, source, capacity);
    return 1;
  }

  const uint8_t methodByte = source[0];
  const uint8_t* data = source + 1;
  uint32_t length = sourceLength - 1;

  if (methodByte & ~kCompKnownBits) return 0;
  uint32_t methods = 0;
  for (const CompMethod& method : kCompMethods) {
    if (methodByte & method.bit) ++methods;
  }

  uint8_t* scratch = nullptr;
  if (methods >= 2 || (methods == 1 && Overlaps(destination, capacity, data, length)))
    scratch = static_cast<uint8_t*>(VMemAlloc(capacity, kCompSource, 1339, 0));

  // By parity the last method writes straight into the destination; a step
  // whose chosen buffer would overwrite its own input takes the other one.
  uint32_t left = methods;
  for (uint32_t i = kCompMethodCount; i-- > 0;) {
    const CompMethod& method = kCompMethods[i];
    if (!(methodByte & method.bit)) continue;
    --left;
    uint8_t* out = (left & 1) ? scratch : destination;
    if (Overlaps(out, capacity, data, length)) out = out == scratch ? destination : scratch;
    uint32_t produced = capacity;
    method.decoder(out, &produced, data, length);
    data = out;
    length = produced;
  }

  if (data != destination) memmove(destination, data, length);
  *size = length;
  if (scratch != nullptr) VMemFree(scratch, kCompSource, 1370, 0);
  return 1;
}
