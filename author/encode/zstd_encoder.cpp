// The zstd method's encoder: one frame per sector through zstd's compressor.
// The frame says its content size (the decoder then knows what it will get)
// and carries no checksum (a damaged frame fails to decode in any case, and
// every byte counts in a small sector). Format notes: comp/zstd_decoder.cpp.
#include <zstd.h>

#include <memory>

#include "encode.h"

namespace vencode {
namespace {

struct FreeContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// One compression context per thread, made on its first sector and kept:
// making one per sector would cost more than packing it. It keeps nothing
// that changes a frame: every call sets its parameters afresh.
ZSTD_CCtx* Context() {
  thread_local std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
  return context.get();
}

}  // namespace

bool ZstdEncode(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out) {
  out.clear();
  if (level < kZstdMinLevel || level > kZstdMaxLevel || level > ZSTD_maxCLevel()) return false;
  ZSTD_CCtx* context = Context();
  if (context == nullptr) return false;
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0))) {
    return false;
  }
  out.resize(ZSTD_compressBound(size));
  const size_t written = ZSTD_compress2(context, out.data(), out.size(), data, size);
  if (ZSTD_isError(written)) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

}  // namespace vencode
