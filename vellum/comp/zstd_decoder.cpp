// DecompressZstd: the zstd method, through zstd's decoder.
//
// Format notes: the data is one or more zstd frames (RFC 8878) one after
// the other, which together decode to the block; our packer writes one frame
// holding its content size and no checksum, but any valid frames decode
// (skippable frames give nothing, a checksum is checked when present). A
// frame that needs a dictionary cannot decode.
//
// Bounds: the whole input is decoded in one call into the output, whose
// capacity is the sector's size. zstd never writes past the capacity it is
// given nor reads past the input: a frame that would give more than the
// capacity fails (dstSize_tooSmall), as does a damaged, truncated or foreign
// one. Any failure produces nothing (*size 0), so that the reader sees a
// short sector and fails the read with its corrupt-data code; what zstd
// wrote before it stopped is not handed on.
//
// Memory: the decoding context (about 96 KB; one-shot decoding needs no
// window buffer) comes from the memory manager through zstd's custom
// allocator. A fresh one per sector would cost more than decoding a 4 KB
// sector (its pages are new each time: bench_comp's Zstd beside
// ZstdOneContext), so one spare context is kept for the process's life, as
// the archive module keeps its explode work area. A call takes it from the
// slot or makes its own, and puts it back when the slot is empty (else frees
// it): any thread may call, each context has one user at a time, and a
// context keeps nothing from one frame to the next (every decode starts
// afresh, and a failed one is reset). VMemAlloc never fails (it ends the
// process).
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem, ZSTD_createDCtx_advanced
#include <zstd.h>

#include <atomic>

#include "comp/comp.h"

namespace {

std::atomic<ZSTD_DCtx*> gSpareContext{nullptr};

void* ZstdAlloc(void*, size_t bytes) {
  // The context is some 96 KB; a request beyond 32 bits is refused, which
  // zstd reports as a failed allocation.
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return VMemAlloc(static_cast<uint32_t>(bytes), kCompSource, __LINE__, 0);
}

void ZstdFree(void*, void* address) {
  if (address != nullptr) VMemFree(address, kCompSource, __LINE__, 0);
}

// The spare context, or a new one (null only if zstd could not make one).
ZSTD_DCtx* TakeContext() {
  ZSTD_DCtx* context = gSpareContext.exchange(nullptr, std::memory_order_acquire);
  if (context != nullptr) return context;
  const ZSTD_customMem memory = {ZstdAlloc, ZstdFree, nullptr};
  return ZSTD_createDCtx_advanced(memory);
}

void GiveBackContext(ZSTD_DCtx* context) {
  ZSTD_DCtx* empty = nullptr;
  if (!gSpareContext.compare_exchange_strong(empty, context, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    ZSTD_freeDCtx(context);
  }
}

}  // namespace

void DecompressZstd(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  const uint32_t capacity = *size;
  *size = 0;
  if (output == nullptr || input == nullptr || inputLength == 0) return;
  ZSTD_DCtx* context = TakeContext();
  if (context == nullptr) return;
  const size_t produced = ZSTD_decompressDCtx(context, output, capacity, input, inputLength);
  if (ZSTD_isError(produced)) {
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  } else if (produced <= capacity) {
    *size = static_cast<uint32_t>(produced);
  }
  GiveBackContext(context);
}
