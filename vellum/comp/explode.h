// The explode routine: undoes the implode format (see comp/implode_format.h)
// with caller-supplied read and write callbacks and a caller-owned work
// buffer.
//
// Thread safety: the routine keeps no state outside its work buffer; calls
// with different work buffers may run at the same time.
#pragma once

#include <stdint.h>

// Bytes the caller provides as the work buffer. It needs no preparation and
// no particular alignment, and is used by one call at a time.
#define EXPLODE_WORK_SIZE 12596u

// Result codes.
#define EXPLODE_OK 0u                // the end-of-stream code was reached
#define EXPLODE_BAD_DICTIONARY 1u    // the second byte is not 4, 5 or 6
#define EXPLODE_BAD_LITERALS 2u      // the first byte is not 0 or 1
#define EXPLODE_BAD_DATA 3u          // the first read delivered 4 bytes or fewer
#define EXPLODE_ABORTED 4u           // damaged data, input that ends too early, or a null argument

// Bytes asked for by each call of the read callback, and the largest piece
// handed to the write callback.
#define EXPLODE_READ_SIZE 2048u
#define EXPLODE_WRITE_SIZE 4096u

// Read callback: copy up to *count bytes into buffer and return how many were
// delivered; 0 means the input is exhausted. A return above *count is taken as
// *count.
typedef uint32_t (*ExplodeReadFn)(uint8_t* buffer, uint32_t* count, void* param);
// Write callback: *count decoded bytes are in buffer (pieces of
// EXPLODE_WRITE_SIZE, then a last smaller one). The buffer belongs to the
// routine and is valid only during the call.
typedef void (*ExplodeWriteFn)(uint8_t* buffer, uint32_t* count, void* param);

// Decodes one imploded stream, reading it through `read` and handing the
// result to `write`; `param` is passed to both unchanged. `work` must hold
// EXPLODE_WORK_SIZE bytes. Returns one of the result codes above. On
// EXPLODE_ABORTED the bytes decoded before the damage have been written; on
// codes 1 to 3 nothing has been written.
uint32_t Explode(ExplodeReadFn read, ExplodeWriteFn write, void* work, void* param);
