// EncodeCopyAddDelta: the copy-add codec's data (delta_format.h) from the
// triples of the scan (suffix_matches.cpp): the control, diff and extra
// streams, each one zstd frame.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_WINDOWLOG_MIN
#include <zstd.h>


#include "delta_encode.h"
#include "encoder_parts.h"

namespace vdeltaenc {
namespace {

// One frame of `bytes`, its window within what the decoder takes.
bool Frame(const std::vector<uint8_t>& bytes, int level, std::vector<uint8_t>& out) {
  CompressContext context(ZSTD_createCCtx());
  if (context == nullptr) return false;
  ZSTD_CCtx* c = context.get();
  int windowLog = ZSTD_WINDOWLOG_MIN;
  while (windowLog < static_cast<int>(vdelta::kCopyAddWindowLogMost) &&
         (size_t{1} << windowLog) < bytes.size()) {
    ++windowLog;
  }
  // At zstd's top level the optimal parser looks as far as it can for each
  // match (its longest target length): on the diff stream of a 9.8 MB
  // program's delta, mostly zeros, 5 % fewer bytes for 1.2 s more.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      (level >= ZSTD_maxCLevel() &&
       ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_targetLength, ZSTD_TARGETLENGTH_MAX))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0))) {
    return false;
  }
  out.resize(ZSTD_compressBound(bytes.size()));
  const size_t written = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(written)) return false;
  out.resize(written);
  return true;
}

}  // namespace

bool EncodeCopyAddDelta(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                        int level, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<Triple> triples;
  if (!FindTriples(old, oldSize, next, nextSize, triples)) return false;
  std::vector<uint8_t> control, diff, extra;
  control.reserve(triples.size() * vdelta::kTripleSize);
  size_t from = 0;    // in `next`
  int64_t at = 0;     // in `old`
  for (const Triple& triple : triples) {
    Put32(control, triple.add);
    Put32(control, triple.copy);
    Put32(control, static_cast<uint32_t>(triple.seek));
    for (uint32_t i = 0; i < triple.add; ++i) {
      diff.push_back(static_cast<uint8_t>(next[from + i] - old[at + i]));
    }
    from += triple.add;
    at += triple.add;
    extra.insert(extra.end(), next + from, next + from + triple.copy);
    from += triple.copy;
    at += triple.seek;
  }
  std::vector<uint8_t> frames[3];
  if (!Frame(control, level, frames[0]) || !Frame(diff, level, frames[1]) ||
      !Frame(extra, level, frames[2])) {
    return false;
  }
  for (const std::vector<uint8_t>& frame : frames) Put32(out, static_cast<uint32_t>(frame.size()));
  for (const std::vector<uint8_t>& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
  return true;
}

}  // namespace vdeltaenc
