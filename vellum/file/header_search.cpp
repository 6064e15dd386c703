// The header search: where in its host file an archive starts, and how the
// host's bytes end after it.
//
// Format notes. Candidates are the multiples of 512 from 0; the first whose
// 32 bytes read as a header with the magic and a headerSize of at least 32,
// and whose archiveSize ends the archive where the host allows, is taken:
//   1. at the file's end, or 24 bytes (the trailer) before it; or, in a
//      Windows program (a PE image, file/image_format.h):
//   2. with the archive (and its trailer) followed by fewer than 8 zero
//      bytes up to an 8-byte boundary where the host's bytes end: the start
//      of the code signature's certificate table when one ends the file
//      (the program was signed after the archive was appended), else the
//      file's end (the signature was removed again, its padding kept).
// Sizes are compared in 32 bits as the file's low 32 bits give them (rule
// 1) or in 64 bits (rule 2: the archive and its trailer must end within the
// file). The image's headers are read (two small reads, after the first
// candidate's) only in a host that begins with "MZ", and the padding (at
// most 7 bytes) only for a candidate that rule 2 would take; a read that
// fails there counts as bytes that are not there: no image, no padding.
#include "file/file.h"
#include "file/image_format.h"

namespace {

// Reads at an offset of the file through the search's handle.
bool ReadHost(void* context, uint64_t offset, uint8_t* into, uint32_t count) {
  HANDLE handle = static_cast<HANDLE>(context);
  LONG high = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    return false;
  }
  DWORD got = 0;
  return ReadFile(handle, into, count, &got, nullptr) && got == count;
}

bool ZerosAt(HANDLE handle, uint64_t offset, uint32_t count) {
  uint8_t bytes[vimage::kTableAlignment] = {};
  if (count == 0) return true;
  if (!ReadHost(handle, offset, bytes, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Rule 2 for the header at `candidate`: fills the placement's trailer and
// padding when it holds.
bool FitsSignedHost(HANDLE handle, const vformat::ArchiveHeader& header, uint32_t candidate,
                    uint64_t end, ArchivePlacement* placement) {
  if (header.magic != vformat::kArchiveMagic || header.headerSize < vformat::kHeaderSize) {
    return false;
  }
  const uint32_t trailers[] = {0, vformat::kTrailerSize};
  for (const uint32_t trailer : trailers) {
    const uint64_t stop = uint64_t{candidate} + header.archiveSize + trailer;
    if (vimage::StopsBeforePadding(stop, end) &&
        ZerosAt(handle, stop, static_cast<uint32_t>(end - stop))) {
      placement->trailer = trailer != 0;
      placement->padding = static_cast<uint32_t>(end - stop);
      return true;
    }
  }
  return false;
}

}  // namespace

BOOL FindArchiveHeader(HANDLE handle, uint32_t fileSize, ArchivePlacement* placement) {
  *placement = ArchivePlacement{};
  vimage::ImageFacts image;
  uint64_t hostEnd = fileSize;
  for (uint32_t candidate = 0;; candidate += vformat::kArchiveAlignment) {
    uint8_t bytes[vformat::kHeaderSize];
    if (!ReadHost(handle, candidate, bytes, vformat::kHeaderSize)) return FALSE;
    // A Windows program's headers are read only when the file begins as
    // one, so any other host is read as much as ever.
    if (candidate == 0 && bytes[0] == vimage::kDosMagic[0] && bytes[1] == vimage::kDosMagic[1]) {
      image = vimage::ReadImageFacts(ReadHost, handle, fileSize);
      if (vimage::TableEndsFile(image, fileSize)) {
        hostEnd = image.tableOffset;
        placement->certificateOffset = image.tableOffset;
        placement->certificateSize = image.tableSize;
      }
    }
    const vformat::ArchiveHeader header = vformat::DecodeHeader(bytes);
    bool found = false;
    if (vformat::HeaderAcceptedAt(header, fileSize, candidate)) {
      placement->trailer = header.archiveSize != fileSize - candidate;
      found = true;
    } else if (image.image && FitsSignedHost(handle, header, candidate, hostEnd, placement)) {
      found = true;
    }
    if (found) {
      placement->header = header;
      placement->archiveOffset = candidate;
      // Where the last read left the handle: after the header, or after
      // the padding, where the host's bytes end.
      placement->handlePosition = placement->padding == 0
                                      ? candidate + vformat::kHeaderSize
                                      : static_cast<uint32_t>(hostEnd);
      return TRUE;
    }
    if (candidate > 0xFFFFFFFFu - vformat::kArchiveAlignment) return FALSE;
  }
}
