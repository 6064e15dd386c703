// MakeSharedEntry: the shared entry (delta/shared_format.h) of pieces, its
// index and its content each packed by zstd.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_* beyond the stable ones
#include <zstd.h>

#include <algorithm>

#include "delta/shared_format.h"
#include "delta_encode.h"
#include "encoder_parts.h"

namespace vdeltaenc {
namespace {

// One frame of [bytes, bytes + size), with its checksum, its window the
// decoder's.
bool Frame(const uint8_t* bytes, size_t size, int level, std::vector<uint8_t>& out) {
  CompressContext context(ZSTD_createCCtx());
  if (context == nullptr) return false;
  ZSTD_CCtx* c = context.get();
  // The explicit window replaces the one the level would choose, so a high level cannot ask for
  // more than kSharedWindowLog.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                                          static_cast<int>(vdelta::kSharedWindowLog))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0))) {
    return false;
  }
  // ZSTD_compressBound is the worst case for `size` bytes, so the output cannot run out of room;
  // the surplus is cut off afterwards.
  out.resize(ZSTD_compressBound(size));
  const size_t written = ZSTD_compress2(c, out.data(), out.size(), bytes, size);
  if (ZSTD_isError(written)) return false;
  out.resize(written);
  return true;
}

}  // namespace

bool MakeSharedEntry(const std::vector<SharedPiece>& pieces, int level,
                     std::vector<uint8_t>& entry) {
  entry.clear();
  std::vector<uint8_t> index, content;
  uint64_t total = 0;
  for (const SharedPiece& piece : pieces) {
    if (piece.name.empty() || piece.name.size() > 255 || piece.size > 0xFFFFFFFFu) return false;
    // Summed in 64 bits so that many pieces, each within 32 bits, cannot wrap the total before it
    // is checked.
    total += piece.size;
  }
  if (total > 0xFFFFFFFFu || pieces.size() > 0xFFFFFFFFu) return false;
  content.reserve(static_cast<size_t>(total));
  for (const SharedPiece& piece : pieces) {
    // One index record is the size (4 bytes), the name's length (1 byte) and the name without a
    // terminator: "a.js" takes 9 bytes, as SharedIndexBytes counts. Records hold no offset, so
    // content must be appended in the same order.
    Put32(index, static_cast<uint32_t>(piece.size));
    index.push_back(static_cast<uint8_t>(piece.name.size()));
    index.insert(index.end(), piece.name.begin(), piece.name.end());
    content.insert(content.end(), piece.bytes, piece.bytes + piece.size);
  }
  if (index.size() > vdelta::kSharedIndexMost) return false;
  std::vector<std::vector<uint8_t>> frames;
  // Frames are cut by length alone, so a piece may span several and a frame may hold several
  // pieces. With 2.5 times kSharedFrameBytes of content there are two full frames and a half one;
  // with no content there are none.
  for (size_t at = 0; at < content.size(); at += vdelta::kSharedFrameBytes) {
    const size_t size = std::min<size_t>(content.size() - at, vdelta::kSharedFrameBytes);
    frames.emplace_back();
    if (!Frame(content.data() + at, size, level, frames.back())) return false;
  }
  std::vector<uint8_t> packedIndex;
  if (!Frame(index.data(), index.size(), level, packedIndex)) return false;
  // `entry` is first written here, once the packed sizes are known, so the failures above leave it
  // empty.
  Put32(entry, vdelta::kSharedMagic);
  entry.push_back(static_cast<uint8_t>(vdelta::kSharedVersion));
  entry.push_back(static_cast<uint8_t>(vdelta::kSharedVersion >> 8));
  entry.push_back(0);
  entry.push_back(0);
  Put32(entry, static_cast<uint32_t>(pieces.size()));
  Put32(entry, static_cast<uint32_t>(index.size()));
  Put32(entry, static_cast<uint32_t>(packedIndex.size()));
  Put32(entry, static_cast<uint32_t>(frames.size()));
  // All frame lengths come before any frame, so a frame's start can be summed from the lengths
  // before it.
  for (const std::vector<uint8_t>& frame : frames) {
    Put32(entry, static_cast<uint32_t>(frame.size()));
  }
  entry.insert(entry.end(), packedIndex.begin(), packedIndex.end());
  for (const std::vector<uint8_t>& frame : frames) {
    entry.insert(entry.end(), frame.begin(), frame.end());
  }
  // Data that does not compress grows slightly when packed, and the header and lengths add more,
  // so content within 32 bits does not prove that the entry is.
  return entry.size() <= 0xFFFFFFFFu;
}

}  // namespace vdeltaenc
