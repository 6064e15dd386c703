// ZstdStream: one zstd frame of a delta, decoded piece by piece from its
// place in the entry, with a bounded window and, for the prefix codec, the
// old file as a referenced prefix.
//
// Bounds: the window a frame asks for is refused beyond windowLogMost
// (ZSTD_d_windowLogMax), so a frame cannot make the decoder take more than
// that much memory; zstd never writes past the output it is given nor reads
// past the input it is handed. Each call makes progress or fails: input is
// read while the decoder takes it, and an input that ends before the frame
// does is a truncated frame (corrupt), never a call that waits for more.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem, ZSTD_createDCtx_advanced
#include <zstd.h>

#include "delta/delta.h"

namespace {

void* ZstdAlloc(void*, size_t bytes) {
  // A request beyond 32 bits is refused: zstd reports a failed allocation.
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return VMemAlloc(static_cast<uint32_t>(bytes), kDeltaSource, __LINE__, 0);
}

void ZstdFree(void*, void* address) {
  if (address != nullptr) VMemFree(address, kDeltaSource, __LINE__, 0);
}

}  // namespace

bool OpenZstdStream(ZstdStream* stream, const DeltaBytes& input, uint32_t begin, uint32_t end,
                    uint32_t windowLogMost, const uint8_t* prefix, uint32_t prefixSize) {
  *stream = ZstdStream{nullptr, input, begin, end, nullptr, 0, 0, false};
  const ZSTD_customMem memory = {ZstdAlloc, ZstdFree, nullptr};
  stream->context = ZSTD_createDCtx_advanced(memory);
  if (stream->context == nullptr) {
    VErrSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (ZSTD_isError(ZSTD_DCtx_setParameter(stream->context, ZSTD_d_windowLogMax,
                                          static_cast<int>(windowLogMost))) ||
      (prefix != nullptr &&
       ZSTD_isError(ZSTD_DCtx_refPrefix(stream->context, prefix, prefixSize)))) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  stream->in = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
  return true;
}

uint32_t ReadZstdStream(ZstdStream* stream, uint8_t* out, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (stream->frameDone || capacity == 0) return NO_ERROR;
  for (;;) {
    if (stream->inUsed == stream->inSize && stream->position < stream->end) {
      const uint32_t rest = stream->end - stream->position;
      const uint32_t want = rest < kDeltaPiece ? rest : kDeltaPiece;
      if (!stream->input.readAt(stream->input.context, stream->position, stream->in, want)) {
        const DWORD code = GetLastError();
        return code != NO_ERROR ? code : ERROR_READ_FAULT;
      }
      stream->position += want;
      stream->inSize = want;
      stream->inUsed = 0;
    }
    ZSTD_inBuffer in = {stream->in, stream->inSize, stream->inUsed};
    ZSTD_outBuffer piece = {out, capacity, 0};
    const size_t hint = ZSTD_decompressStream(stream->context, &piece, &in);
    if (ZSTD_isError(hint)) return DeltaCorrupt();
    // A call that neither takes input nor gives output would be made again
    // and again: never with a sound frame, so it ends the stream.
    const bool progressed = in.pos != stream->inUsed || piece.pos != 0 || hint == 0;
    stream->inUsed = static_cast<uint32_t>(in.pos);
    *produced = static_cast<uint32_t>(piece.pos);
    if (hint == 0) stream->frameDone = true;
    if (piece.pos != 0 || stream->frameDone) return NO_ERROR;
    if (!progressed) return DeltaCorrupt();
    // Nothing came out and the frame goes on: it needs more input, and
    // there is none.
    if (stream->inUsed == stream->inSize && stream->position == stream->end) return DeltaCorrupt();
  }
}

void CloseZstdStream(ZstdStream* stream) {
  if (stream->context != nullptr) ZSTD_freeDCtx(stream->context);
  if (stream->in != nullptr) VMemFree(stream->in, kDeltaSource, __LINE__, 0);
  stream->context = nullptr;
  stream->in = nullptr;
}
