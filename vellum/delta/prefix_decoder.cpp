// DecodePrefixDelta: the prefix codec (delta_format.h). The source is read
// whole into memory (at most kPrefixSourceMost bytes: the header's source
// size is checked first) and referenced as the frame's prefix; the target
// comes out of one zstd frame in pieces of kDeltaPiece, each written as it
// comes. Memory: the source, the decoder's window (at most the target's
// size, and never beyond 2^kPrefixWindowLogMost) and two pieces.
#include "delta/delta.h"

uint32_t DecodePrefixDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                           const DeltaBytes& source, const DeltaOutput& output) {
  if (header.sourceSize > vdelta::kPrefixSourceMost || source.size != header.sourceSize) {
    return DeltaCorrupt();
  }
  // One byte at least, so that an empty source is still a buffer.
  uint8_t* old = static_cast<uint8_t*>(
      VMemAlloc(header.sourceSize == 0 ? 1 : header.sourceSize, kDeltaSource, __LINE__, 0));
  uint32_t code = NO_ERROR;
  for (uint32_t at = 0; at < header.sourceSize && code == NO_ERROR;) {
    const uint32_t rest = header.sourceSize - at;
    const uint32_t want = rest < kDeltaPiece ? rest : kDeltaPiece;
    if (!source.readAt(source.context, at, old + at, want)) code = DeltaFailed(ERROR_READ_FAULT);
    at += want;
  }
  ZstdStream stream{};
  uint8_t* piece = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
  if (code == NO_ERROR &&
      !OpenZstdStream(&stream, data, 0, data.size, vdelta::kPrefixWindowLogMost,
                      header.sourceSize == 0 ? nullptr : old, header.sourceSize)) {
    code = DeltaFailed(ERROR_NOT_ENOUGH_MEMORY);
  }
  uint32_t written = 0;
  while (code == NO_ERROR) {
    uint32_t produced = 0;
    code = ReadZstdStream(&stream, piece, kDeltaPiece, &produced);
    if (code != NO_ERROR) break;
    if (produced == 0) {
      // The frame ended: it must have made the whole target.
      if (written != header.targetSize) code = DeltaCorrupt();
      break;
    }
    if (produced > header.targetSize - written) {
      code = DeltaCorrupt();
    } else if (!output.write(output.context, piece, produced)) {
      code = DeltaFailed(ERROR_WRITE_FAULT);
    }
    written += produced;
  }
  CloseZstdStream(&stream);
  VMemFree(piece, kDeltaSource, __LINE__, 0);
  VMemFree(old, kDeltaSource, __LINE__, 0);
  return code;
}
