// What the delta and shared-entry encoders share: zstd's compressor context
// owned by a pointer that frees it, and little-endian words appended to the
// bytes of an entry. Includers include <zstd.h> first (with
// ZSTD_STATIC_LINKING_ONLY where they need the advanced API).
#pragma once

#include <stdint.h>
#include <zstd.h>

#include <memory>
#include <vector>

namespace vdeltaenc {

struct FreeCompressContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CompressContext = std::unique_ptr<ZSTD_CCtx, FreeCompressContext>;

// Appends `value` to `out`, least significant byte first.
inline void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace vdeltaenc
