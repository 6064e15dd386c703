// EncodePrefixDelta: the prefix codec's frame (delta_format.h), through
// zstd's compressor with the old bytes as a referenced prefix.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>


#include "delta_encode.h"
#include "encoder_parts.h"

namespace vdeltaenc {
namespace {

// The largest new file the top level looks furthest for.
constexpr size_t kLongTargetMost = 4u << 20;

// The window that lets the frame's last byte reach the prefix's first:
// the next power of two at or above both sizes together, within zstd's
// least window and the decoder's most.
int WindowLog(size_t oldSize, size_t nextSize) {
  const uint64_t reach = static_cast<uint64_t>(oldSize) + nextSize;
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < static_cast<int>(vdelta::kPrefixWindowLogMost) && (uint64_t{1} << log) < reach) {
    ++log;
  }
  return log;
}

}  // namespace

bool EncodePrefixDelta(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                       int level, std::vector<uint8_t>& out) {
  out.clear();
  if (oldSize > vdelta::kPrefixSourceMost || nextSize > 0xFFFFFFFFu) return false;
  CompressContext context(ZSTD_createCCtx());
  if (context == nullptr) return false;
  ZSTD_CCtx* c = context.get();
  // At zstd's top level the optimal parser also looks as far as it can
  // for each match (its longest target length), for files up to
  // kLongTargetMost: measured on releases of a large JavaScript package,
  // 0.4 % fewer bytes than the level alone for twice the time; on larger
  // files it gains a few hundred bytes in seconds.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      (level >= ZSTD_maxCLevel() && nextSize <= kLongTargetMost &&
       (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_strategy, ZSTD_btultra2)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_targetLength, ZSTD_TARGETLENGTH_MAX)))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, WindowLog(oldSize, nextSize))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0)) ||
      (oldSize != 0 && ZSTD_isError(ZSTD_CCtx_refPrefix(c, old, oldSize)))) {
    return false;
  }
  out.resize(ZSTD_compressBound(nextSize));
  const size_t written = ZSTD_compress2(c, out.data(), out.size(), next, nextSize);
  if (ZSTD_isError(written)) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

}  // namespace vdeltaenc
