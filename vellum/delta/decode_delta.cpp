// DecodeDelta: the decoder of a delta's codec.
#include "delta/delta.h"

uint32_t DecodeDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                     const DeltaBytes& source, const DeltaOutput& output) {
  switch (header.codec) {
    case vdelta::kCodecPrefix: return DecodePrefixDelta(header, data, source, output);
    case vdelta::kCodecCopyAdd: return DecodeCopyAddDelta(header, data, source, output);
    default: break;
  }
  VErrSetLastError(VELLUM_ERROR_FILE_CORRUPT);
  return VELLUM_ERROR_FILE_CORRUPT;
}
