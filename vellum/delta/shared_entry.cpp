// VDeltaFindShared and VDeltaExtractShared: a piece of the archive's shared
// entry (delta/shared_format.h), found by its name in the entry's index and
// written through VFileReplaceFile.
//
// Memory: the frame table (4 bytes a frame, at most 64 KB), the index (at most
// kSharedIndexMost), one zstd decoder of a window of at most 2^18 and a
// piece of kDeltaPiece: bounded whatever the sizes. Every size of the header
// is checked against the entry's before anything is read by it, and the
// index is read whole and checked (its pieces' count, their sizes against
// the frames) before a name in it is trusted.
#include "delta/delta.h"
#include "delta/shared_format.h"

namespace {

using vdelta::kSharedFrameBytes;

BOOL FailWith(uint32_t code) {
  VErrSetLastError(code);
  return FALSE;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The open shared entry and what its header and index say.
struct Shared {
  HANDLE file;
  uint32_t size;
  uint32_t frames;
  uint32_t* frameSizes;   // `frames` of them
  uint32_t indexAt;       // the index frame's place in the entry
  uint32_t indexPacked;
  uint32_t contentAt;     // the first content frame's place
  // The piece found.
  uint64_t pieceAt;       // in the content
  uint32_t pieceSize;
};

void CloseShared(Shared* shared) {
  if (shared->frameSizes != nullptr) VMemFree(shared->frameSizes, kDeltaSource, __LINE__, 0);
  if (shared->file != nullptr) VFileCloseFile(shared->file);
  shared->frameSizes = nullptr;
  shared->file = nullptr;
}

BOOL ReadEntry(void* context, uint32_t offset, uint8_t* buffer, uint32_t count) {
  const Shared& shared = *static_cast<const Shared*>(context);
  if (offset > shared.size || count > shared.size - offset) {
    return FailWith(VELLUM_ERROR_FILE_CORRUPT);
  }
  return VFileReadFileChecked(shared.file, offset, buffer, count, nullptr);
}

// Decodes the frame [at, at + packed) of the entry into `out`, which must
// come out exactly `size` bytes.
uint32_t DecodeWhole(Shared* shared, uint32_t at, uint32_t packed, uint8_t* out, uint32_t size) {
  ZstdStream stream;
  const DeltaBytes input{shared, shared->size, ReadEntry};
  uint32_t code = NO_ERROR;
  if (!OpenZstdStream(&stream, input, at, at + packed, vdelta::kSharedWindowLog, nullptr, 0)) {
    code = DeltaFailed(ERROR_NOT_ENOUGH_MEMORY);
  }
  uint32_t made = 0;
  while (code == NO_ERROR) {
    // One byte of room past the size shows a frame that holds more.
    uint8_t spare = 0;
    uint32_t produced = 0;
    code = made < size ? ReadZstdStream(&stream, out + made, size - made, &produced)
                       : ReadZstdStream(&stream, &spare, 1, &produced);
    if (code != NO_ERROR) break;
    if (produced == 0) break;
    if (made == size) code = DeltaCorrupt();
    made += produced;
  }
  CloseZstdStream(&stream);
  if (code == NO_ERROR && made != size) code = DeltaCorrupt();
  return code;
}

// Opens the entry, checks its header and frame table, reads the index and
// finds `name` in it. NO_ERROR, ERROR_FILE_NOT_FOUND when the entry or the
// name is not there, VELLUM_ERROR_FILE_CORRUPT or a read's code.
uint32_t FindPiece(HANDLE archive, const char* name, Shared* shared) {
  *shared = Shared{};
  if (!VFileOpenFile(archive, vdelta::kSharedEntryName, 0, &shared->file)) {
    shared->file = nullptr;
    return DeltaFailed(ERROR_FILE_NOT_FOUND);
  }
  shared->size = VFileGetFileSize(shared->file, nullptr);
  uint8_t header[vdelta::kSharedHeaderSize];
  if (shared->size < sizeof header) return DeltaCorrupt();
  if (!ReadEntry(shared, 0, header, sizeof header)) return DeltaFailed(VELLUM_ERROR_FILE_CORRUPT);
  const uint32_t pieces = vformat::Load32(header + vdelta::kSharedHeaderPieces);
  const uint32_t indexSize = vformat::Load32(header + vdelta::kSharedHeaderIndexSize);
  shared->indexPacked = vformat::Load32(header + vdelta::kSharedHeaderIndexPacked);
  shared->frames = vformat::Load32(header + vdelta::kSharedHeaderFrames);
  if (vformat::Load32(header + vdelta::kSharedHeaderMagic) != vdelta::kSharedMagic ||
      vformat::Load16(header + vdelta::kSharedHeaderVersion) != vdelta::kSharedVersion ||
      vformat::Load16(header + vdelta::kSharedHeaderZero) != 0 ||
      indexSize > vdelta::kSharedIndexMost || shared->frames > vdelta::kSharedFramesMost ||
      shared->frames > (shared->size - sizeof header) / 4) {
    return DeltaCorrupt();
  }
  // The frame table, and every frame within the entry: the sizes add up to
  // exactly the entry's.
  shared->indexAt = sizeof header + shared->frames * 4;
  if (shared->frames != 0) {
    shared->frameSizes =
        static_cast<uint32_t*>(VMemAlloc(shared->frames * 4, kDeltaSource, __LINE__, 0));
    if (!ReadEntry(shared, sizeof header, reinterpret_cast<uint8_t*>(shared->frameSizes),
                   shared->frames * 4)) {
      return DeltaFailed(VELLUM_ERROR_FILE_CORRUPT);
    }
  }
  uint64_t end = static_cast<uint64_t>(shared->indexAt) + shared->indexPacked;
  for (uint32_t i = 0; i < shared->frames; ++i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(shared->frameSizes + i);
    shared->frameSizes[i] = vformat::Load32(bytes);
    end += shared->frameSizes[i];
  }
  if (end != shared->size) return DeltaCorrupt();
  shared->contentAt = shared->indexAt + shared->indexPacked;

  // The index, whole; each of its pieces, and their sizes against the frames.
  uint8_t* index = static_cast<uint8_t*>(VMemAlloc(indexSize + 1, kDeltaSource, __LINE__, 0));
  uint32_t code = DecodeWhole(shared, shared->indexAt, shared->indexPacked, index, indexSize);
  uint64_t content = 0;
  bool found = false;
  uint32_t at = 0;
  for (uint32_t piece = 0; code == NO_ERROR && piece < pieces; ++piece) {
    if (indexSize - at < 5 || index[at + 4] == 0 || indexSize - at - 5 < index[at + 4]) {
      code = DeltaCorrupt();
      break;
    }
    const uint32_t size = vformat::Load32(index + at);
    const uint32_t length = index[at + 4];
    const char* text = reinterpret_cast<const char*>(index + at + 5);
    uint32_t same = 0;
    while (same < length && name[same] != '\0' && FoldCase(name[same]) == FoldCase(text[same])) {
      ++same;
    }
    if (!found && same == length && name[length] == '\0') {
      found = true;
      shared->pieceAt = content;
      shared->pieceSize = size;
    }
    content += size;
    at += 5 + length;
  }
  VMemFree(index, kDeltaSource, __LINE__, 0);
  if (code != NO_ERROR) return code;
  // Exactly the index's bytes, and exactly the frames the content needs.
  const uint64_t frames = (content + kSharedFrameBytes - 1) / kSharedFrameBytes;
  if (at != indexSize || frames != shared->frames) return DeltaCorrupt();
  if (!found) {
    VErrSetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  return NO_ERROR;
}

// The piece's bytes for VFileReplaceFile, decoded frame by frame.
struct PieceSource {
  Shared* shared;
  uint32_t frame;       // being decoded
  uint32_t frameMade;   // of its content, decoded so far
  uint64_t skip;        // bytes still to drop before the piece
  uint32_t left;        // of the piece, not yet handed over
  bool open;
  ZstdStream stream;
  uint8_t* piece;       // kDeltaPiece bytes
};

BOOL NextPiece(void* context, const uint8_t** bytes, uint32_t* count) {
  PieceSource& source = *static_cast<PieceSource*>(context);
  Shared& shared = *source.shared;
  *count = 0;
  while (source.left != 0) {
    if (!source.open) {
      if (source.frame >= shared.frames) return FailWith(VELLUM_ERROR_FILE_CORRUPT);
      uint32_t at = shared.contentAt;
      for (uint32_t i = 0; i < source.frame; ++i) at += shared.frameSizes[i];
      const DeltaBytes input{&shared, shared.size, ReadEntry};
      if (!OpenZstdStream(&source.stream, input, at, at + shared.frameSizes[source.frame],
                          vdelta::kSharedWindowLog, nullptr, 0)) {
        return FailWith(DeltaFailed(ERROR_NOT_ENOUGH_MEMORY));
      }
      source.open = true;
      source.frameMade = 0;
    }
    uint32_t produced = 0;
    const uint32_t code = ReadZstdStream(&source.stream, source.piece, kDeltaPiece, &produced);
    if (code != NO_ERROR) return FailWith(code);
    if (produced == 0) {
      // The frame ended: it must have held every byte a frame holds.
      CloseZstdStream(&source.stream);
      source.open = false;
      if (source.frameMade != kSharedFrameBytes) return FailWith(VELLUM_ERROR_FILE_CORRUPT);
      ++source.frame;
      continue;
    }
    source.frameMade += produced;
    if (source.frameMade > kSharedFrameBytes) return FailWith(VELLUM_ERROR_FILE_CORRUPT);
    uint32_t from = 0;
    if (source.skip != 0) {
      from = source.skip < produced ? static_cast<uint32_t>(source.skip) : produced;
      source.skip -= from;
    }
    const uint32_t give = produced - from < source.left ? produced - from : source.left;
    if (give == 0) continue;
    source.left -= give;
    *bytes = source.piece + from;
    *count = give;
    return TRUE;
  }
  return TRUE;
}

bool ArgumentsGiven(HANDLE archive, const char* name) {
  return archive != nullptr && name != nullptr && name[0] != '\0';
}

}  // namespace

BOOL VDeltaFindShared(HANDLE archive, const char* name, uint32_t* size) {
  if (!ArgumentsGiven(archive, name) || size == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  Shared shared;
  const uint32_t code = FindPiece(archive, name, &shared);
  CloseShared(&shared);
  if (code != NO_ERROR) return FailWith(code);
  *size = shared.pieceSize;
  return TRUE;
}

BOOL VDeltaExtractShared(HANDLE archive, const char* name, const char* target) {
  if (!ArgumentsGiven(archive, name) || target == nullptr || target[0] == '\0') {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  Shared shared;
  uint32_t code = FindPiece(archive, name, &shared);
  if (code == NO_ERROR) {
    PieceSource source{};
    source.shared = &shared;
    source.frame = static_cast<uint32_t>(shared.pieceAt / kSharedFrameBytes);
    source.skip = shared.pieceAt % kSharedFrameBytes;
    source.left = shared.pieceSize;
    source.piece = static_cast<uint8_t*>(VMemAlloc(kDeltaPiece, kDeltaSource, __LINE__, 0));
    if (!VFileReplaceFile(target, NextPiece, &source, nullptr)) {
      code = DeltaFailed(ERROR_WRITE_FAULT);
    }
    if (source.open) CloseZstdStream(&source.stream);
    VMemFree(source.piece, kDeltaSource, __LINE__, 0);
  }
  CloseShared(&shared);
  if (code != NO_ERROR) return FailWith(code);
  return TRUE;
}
