// The delta decoders on hostile bytes (delta_input.h): every codec's data,
// applied to a source from the input, must fail cleanly or make exactly the
// header's target size, never reading or writing outside a buffer (the
// sanitizers watch) and never looping without end (libFuzzer's timeout).
// With the round-trip flag the encoders then turn the source into the
// entry's bytes, and each decoder must give those bytes back.
#include <string.h>

#include <vector>

#include "delta/delta.h"
#include "delta_encode.h"
#include "delta_input.h"
#include "fuzz_check.h"

namespace {

struct Memory {
  const uint8_t* bytes;
};

BOOL ReadMemory(void* context, uint32_t offset, uint8_t* buffer, uint32_t count) {
  memcpy(buffer, static_cast<Memory*>(context)->bytes + offset, count);
  return TRUE;
}

struct Sink {
  std::vector<uint8_t> bytes;
  uint32_t most;
};

BOOL Collect(void* context, const uint8_t* bytes, uint32_t count) {
  Sink& sink = *static_cast<Sink*>(context);
  FUZZ_CHECK(count <= kDeltaPiece && sink.bytes.size() + count <= sink.most);
  sink.bytes.insert(sink.bytes.end(), bytes, bytes + count);
  return TRUE;
}

// Decodes `entry` against `source`; the output, or false when it fails.
bool Apply(const uint8_t* source, uint32_t sourceSize, const uint8_t* entry, size_t entrySize,
           bool capTarget, std::vector<uint8_t>& out) {
  if (entrySize < vdelta::kHeaderSize) return false;
  vdelta::DeltaHeader header = vdelta::DecodeDeltaHeader(entry);
  header.sourceSize = sourceSize;
  if (capTarget && header.targetSize > vfuzzdelta::kFuzzTargetMost) {
    header.targetSize = vfuzzdelta::kFuzzTargetMost;
  }
  Memory data{entry + vdelta::kHeaderSize};
  Memory old{source};
  Sink sink{{}, header.targetSize};
  const uint32_t code = DecodeDelta(
      header, DeltaBytes{&data, static_cast<uint32_t>(entrySize - vdelta::kHeaderSize), ReadMemory},
      DeltaBytes{&old, sourceSize, ReadMemory}, DeltaOutput{&sink, Collect});
  if (code != NO_ERROR) {
    FUZZ_CHECK(code == VELLUM_ERROR_FILE_CORRUPT);
    return false;
  }
  FUZZ_CHECK(sink.bytes.size() == header.targetSize);
  out.swap(sink.bytes);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const uint32_t sourceSize = data[1] | static_cast<uint32_t>(data[2]) << 8;
  if (sourceSize > size - 3) return 0;
  const uint8_t* source = data + 3;
  const uint8_t* entry = source + sourceSize;
  const size_t entrySize = size - 3 - sourceSize;
  std::vector<uint8_t> out;
  Apply(source, sourceSize, entry, entrySize, true, out);

  if ((flags & vfuzzdelta::kRoundTrip) == 0) return 0;
  for (const vdelta::DeltaCodec codec : {vdelta::kCodecPrefix, vdelta::kCodecCopyAdd}) {
    std::vector<uint8_t> made;
    FUZZ_CHECK(vdeltaenc::MakeDeltaEntry(source, sourceSize, entry, entrySize, codec, 3, made));
    FUZZ_CHECK(Apply(source, sourceSize, made.data(), made.size(), false, out));
    FUZZ_CHECK(out.size() == entrySize && (entrySize == 0 || memcmp(out.data(), entry, entrySize) == 0));
  }
  return 0;
}
