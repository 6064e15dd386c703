// DecodeCopyAddDelta: the copy-add codec (delta_format.h), applied as a
// stream: the triples, diff bytes and extra bytes come from their three
// zstd frames a piece at a time, the source's bytes are read by offset a
// piece at a time, and the target goes out a piece at a time. Memory: the
// three decoders (each window at most 2^kCopyAddWindowLogMost) and five
// pieces, whatever the sizes of the files.
//
// Every number from the delta is checked before it is used: the stream
// lengths against the entry, each triple's add range against the source,
// its seek against [0, source size], its add and copy against what is left
// of the target. A triple must make at least one byte (but the first,
// which may only move the source position), so the number of triples is
// bounded by the target's size: no delta loops without end.
#include "delta/delta.h"

namespace {

// A stream with a buffer of what its frame gave and was not yet taken.
struct Reader {
  ZstdStream stream;
  uint8_t* buffer;
  uint32_t size;  // bytes in `buffer`
  uint32_t used;  // of those, taken
};

// Up to `want` bytes of the stream at *bytes (*count of them, at least 1):
// NO_ERROR, or corrupt when the frame ends first.
uint32_t Take(Reader* reader, uint32_t want, const uint8_t** bytes, uint32_t* count) {
  if (reader->used == reader->size) {
    uint32_t produced = 0;
    const uint32_t code = ReadZstdStream(&reader->stream, reader->buffer, kDeltaPiece, &produced);
    if (code != NO_ERROR) return code;
    if (produced == 0) return DeltaCorrupt();
    reader->size = produced;
    reader->used = 0;
  }
  const uint32_t have = reader->size - reader->used;
  *count = have < want ? have : want;
  *bytes = reader->buffer + reader->used;
  reader->used += *count;
  return NO_ERROR;
}

// Exactly `count` bytes (at most kTripleSize) into `out`.
uint32_t TakeExactly(Reader* reader, uint8_t* out, uint32_t count) {
  while (count > 0) {
    const uint8_t* bytes = nullptr;
    uint32_t got = 0;
    const uint32_t code = Take(reader, count, &bytes, &got);
    if (code != NO_ERROR) return code;
    VMemCopy(out, bytes, got);
    out += got;
    count -= got;
  }
  return NO_ERROR;
}

// The target as it is written: a piece filled, then handed on.
struct Writer {
  const DeltaOutput* output;
  uint8_t* piece;
  uint32_t filled;
};

uint32_t Flush(Writer* writer) {
  if (writer->filled == 0) return NO_ERROR;
  if (!writer->output->write(writer->output->context, writer->piece, writer->filled)) {
    return DeltaFailed(ERROR_WRITE_FAULT);
  }
  writer->filled = 0;
  return NO_ERROR;
}

// Room for up to `want` bytes at the writer's end: *room bytes at *at.
uint32_t Room(Writer* writer, uint32_t want, uint8_t** at, uint32_t* room) {
  if (writer->filled == kDeltaPiece) {
    const uint32_t code = Flush(writer);
    if (code != NO_ERROR) return code;
  }
  const uint32_t free = kDeltaPiece - writer->filled;
  *room = free < want ? free : want;
  *at = writer->piece + writer->filled;
  return NO_ERROR;
}

struct Decoder {
  const vdelta::DeltaHeader* header;
  const DeltaBytes* source;
  Reader control, diff, extra;
  Writer writer;
  uint8_t* old;  // a piece of the source's bytes
};

// `count` target bytes taken from `reader`: the diff bytes, each added to
// the source's byte from `from` on, when `addSource`; the extra bytes as
// they are otherwise.
uint32_t Emit(Decoder* d, Reader* reader, bool addSource, uint32_t from, uint32_t count) {
  while (count > 0) {
    uint8_t* at = nullptr;
    uint32_t room = 0;
    uint32_t code = Room(&d->writer, count, &at, &room);
    if (code != NO_ERROR) return code;
    const uint8_t* bytes = nullptr;
    uint32_t got = 0;
    code = Take(reader, room, &bytes, &got);
    if (code != NO_ERROR) return code;
    if (addSource) {
      if (!d->source->readAt(d->source->context, from, d->old, got)) {
        return DeltaFailed(ERROR_READ_FAULT);
      }
      for (uint32_t i = 0; i < got; ++i) at[i] = static_cast<uint8_t>(bytes[i] + d->old[i]);
      from += got;
    } else {
      VMemCopy(at, bytes, got);
    }
    d->writer.filled += got;
    count -= got;
  }
  return NO_ERROR;
}

uint32_t Run(Decoder* d) {
  const uint32_t sourceSize = d->header->sourceSize;
  uint32_t left = d->header->targetSize;
  uint32_t position = 0;  // in the source, within [0, sourceSize]
  bool first = true;
  while (left > 0) {
    uint8_t triple[vdelta::kTripleSize];
    uint32_t code = TakeExactly(&d->control, triple, sizeof triple);
    if (code != NO_ERROR) return code;
    const uint32_t add = vformat::Load32(triple);
    const uint32_t copy = vformat::Load32(triple + 4);
    const int32_t seek = static_cast<int32_t>(vformat::Load32(triple + 8));
    if ((add == 0 && copy == 0 && !first) || add > left || copy > left - add ||
        add > sourceSize - position) {
      return DeltaCorrupt();
    }
    code = Emit(d, &d->diff, true, position, add);
    if (code != NO_ERROR) return code;
    position += add;
    code = Emit(d, &d->extra, false, 0, copy);
    if (code != NO_ERROR) return code;
    left -= add + copy;
    const int64_t next = static_cast<int64_t>(position) + seek;
    if (next < 0 || next > static_cast<int64_t>(sourceSize)) return DeltaCorrupt();
    position = static_cast<uint32_t>(next);
    first = false;
  }
  return Flush(&d->writer);
}

}  // namespace

uint32_t DecodeCopyAddDelta(const vdelta::DeltaHeader& header, const DeltaBytes& data,
                            const DeltaBytes& source, const DeltaOutput& output) {
  if (source.size != header.sourceSize || data.size < vdelta::kCopyAddLengthsSize) {
    return DeltaCorrupt();
  }
  uint8_t lengths[vdelta::kCopyAddLengthsSize];
  if (!data.readAt(data.context, 0, lengths, sizeof lengths)) return DeltaFailed(ERROR_READ_FAULT);
  const uint32_t controlSize = vformat::Load32(lengths);
  const uint32_t diffSize = vformat::Load32(lengths + 4);
  const uint32_t extraSize = vformat::Load32(lengths + 8);
  // The three streams must fill the rest of the entry exactly (sums in 64
  // bits: three hostile lengths could wrap 32).
  const uint64_t total = static_cast<uint64_t>(controlSize) + diffSize + extraSize;
  if (total != data.size - vdelta::kCopyAddLengthsSize) return DeltaCorrupt();
  const uint32_t controlAt = vdelta::kCopyAddLengthsSize;
  const uint32_t diffAt = controlAt + controlSize;
  const uint32_t extraAt = diffAt + diffSize;

  Decoder d{};
  d.header = &header;
  d.source = &source;
  uint32_t code = NO_ERROR;
  Reader* readers[] = {&d.control, &d.diff, &d.extra};
  const uint32_t begins[] = {controlAt, diffAt, extraAt};
  const uint32_t ends[] = {diffAt, extraAt, static_cast<uint32_t>(data.size)};
  for (uint32_t i = 0; i < 3; ++i) {
    readers[i]->buffer = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
    if (code == NO_ERROR && !OpenZstdStream(&readers[i]->stream, data, begins[i], ends[i],
                                            vdelta::kCopyAddWindowLogMost, nullptr, 0)) {
      code = DeltaFailed(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  d.writer = Writer{&output, static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0)), 0};
  d.old = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
  if (code == NO_ERROR) code = Run(&d);
  for (Reader* reader : readers) {
    CloseZstdStream(&reader->stream);
    VMemFree(reader->buffer, kDeltaSource, __LINE__, 0);
  }
  VMemFree(d.writer.piece, kDeltaSource, __LINE__, 0);
  VMemFree(d.old, kDeltaSource, __LINE__, 0);
  return code;
}
