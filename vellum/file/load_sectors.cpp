// Loading whole sectors of a file in an archive: the sector offset table of
// a packed file, the stored bytes, deciphering with per-sector keys, then
// unpacking (deciphering always comes first, as the writer packs first).
//
// Bounds. An archive is untrusted data; nothing read here may send a read or
// a write outside a buffer, and data that is merely out of range must not
// end the process (the fatal report of ReadAt is kept for host files that
// fail or shrink under us). So:
// - a sector offset table is used only when its entries never decrease, its
//   last entry ends within the archive, and no sector stores more bytes than
//   a sector holds; otherwise the load produces nothing (the read then fails
//   with 38) and the table is read again at the next read;
// - the sectors of an unpacked file are read only as far as they lie within
//   the archive: the load produces the whole sectors before that point;
// - an unpacked sector never writes beyond its expected size; what a damaged
//   one leaves short, and a sector of a method without an unpacking, is
//   zero-filled, so no byte handed out is left over from an earlier use.
#include <string.h>

#include "comp/comp.h"
#include "file/crypt.h"
#include "file/file.h"
#include "file/read_at.h"

namespace {

const char kSource[] = "VFile";

// Bytes of an enciphered unpacked file read at a time: small enough to stay
// in the processor's cache until deciphered.
constexpr uint32_t kDecipherRun = 256u << 10;

// Where the archive ends in the host file, for range checks; no further than
// a 32-bit host offset reaches.
uint64_t ArchiveEnd(const ARCHIVEREC* archive) {
  const uint64_t end = static_cast<uint64_t>(archive->archiveOffset) + archive->header->archiveSize;
  return end < 0xFFFFFFFFull ? end : 0xFFFFFFFFull;
}

bool IsPacked(const FILEREC* file) { return (file->block->flags & vformat::BLOCK_METHOD_MASK) != 0; }
bool IsEnciphered(const FILEREC* file) {
  return (file->block->flags & vformat::BLOCK_ENCRYPTED) != 0;
}

// The expected (unpacked) size of sector `index` of the file.
uint32_t ExpectedSize(const FILEREC* file, uint32_t index) {
  const uint32_t sectorSize = file->archive->sectorSize;
  const uint32_t rest = file->block->fileSize % sectorSize;
  return index + 1 == file->sectorCount && rest != 0 ? rest : sectorSize;
}

// Reads, deciphers (key - 1) and checks the sector offset table; true once
// it is loaded. File open has made sure the table itself lies within the
// archive.
bool LoadSectorTable(FILEREC* file) {
  ARCHIVEREC* archive = file->archive;
  const uint32_t words = file->sectorCount + 1;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(file->sectorTable);
  uint32_t got = 0;
  ReadAt(archive->handle, file->block->offset, &archive->handlePosition, bytes, words * 4, &got,
         archive->fileName);
  if (IsEnciphered(file)) DecipherBlock(bytes, words * 4, file->key - 1);
  // Each word is decoded from its own four bytes before it is stored over them.
  for (uint32_t i = 0; i < words; ++i) file->sectorTable[i] = vformat::Load32(bytes + i * 4);

  const uint32_t* table = file->sectorTable;
  for (uint32_t i = 0; i < file->sectorCount; ++i) {
    if (table[i] > table[i + 1]) return false;                              // decreasing
    if (table[i + 1] - table[i] > archive->sectorSize) return false;        // too many bytes
  }
  if (file->block->offset < archive->archiveOffset ||
      static_cast<uint64_t>(file->block->offset) + table[file->sectorCount] > ArchiveEnd(archive)) {
    return false;  // sectors beyond the archive
  }
  file->sectorTableLoaded = TRUE;
  return true;
}

// Bytes of an unpacked file's data, from `position` on, that lie within the
// archive (and so within the host file) and within 32-bit host offsets.
uint64_t StoredBytesWithin(const FILEREC* file, uint32_t position) {
  const ARCHIVEREC* archive = file->archive;
  const uint64_t start = static_cast<uint64_t>(file->block->offset) + position;
  const uint64_t end = ArchiveEnd(archive);
  if (file->block->offset < archive->archiveOffset || start >= end) return 0;
  return end - start;
}

// Unpacks one sector of `stored` bytes into `out` (`expected` bytes).
void UnpackSector(const FILEREC* file, uint8_t* out, uint32_t expected, const uint8_t* in,
                  uint32_t stored) {
  if (stored >= expected) {  // stored as it is; only the expected bytes count
    memcpy(out, in, expected);
    return;
  }
  uint32_t produced = 0;
  switch (file->block->flags & vformat::BLOCK_METHOD_MASK) {
    case vformat::BLOCK_IMPLODE:
      produced = ExplodeSector(out, expected, in, stored);
      break;
    case vformat::BLOCK_COMPRESS: {
      uint32_t size = expected;
      if (stored != 0 && VCompDecompress(out, &size, in, stored) != 0) {
        produced = size;
      } else {
        // Should the report return, the next sector follows.
        VErrDisplayError(VELLUM_ERROR_FILE_CORRUPT, file->archive->fileName, VERR_LINE_DATA_FILE,
                         nullptr, FALSE, 1);
      }
      break;
    }
    default:  // a method without an unpacking: the sector counts, its bytes are 0
      break;
  }
  if (produced < expected) memset(out + produced, 0, expected - produced);
}

}  // namespace

uint32_t LoadSectors(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length) {
  ARCHIVEREC* archive = file->archive;
  const uint32_t sectorSize = archive->sectorSize;
  if (position % sectorSize != 0) {
    VErrSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint32_t firstSector = position / sectorSize;
  if (length == 0 || firstSector >= file->sectorCount) return 0;
  uint32_t sectors = length / sectorSize + (length % sectorSize != 0 ? 1u : 0u);
  if (sectors > file->sectorCount - firstSector) sectors = file->sectorCount - firstSector;

  const bool packed = IsPacked(file);
  const bool enciphered = IsEnciphered(file);
  const uint32_t fileSize = file->block->fileSize;

  uint32_t first = 0;
  uint32_t storedLength = 0;
  if (packed) {
    if (!file->sectorTableLoaded && !LoadSectorTable(file)) return 0;
    // Every sector unpacks to at most a sector: keep to whole sectors of the
    // buffer.
    if (sectors > length / sectorSize) sectors = length / sectorSize;
    if (sectors == 0) return 0;
    first = file->sectorTable[firstSector];
    storedLength = file->sectorTable[firstSector + sectors] - first;
  } else {
    first = position;
    storedLength = length < fileSize - position ? length : fileSize - position;
    const uint64_t within = StoredBytesWithin(file, position);
    if (storedLength > within) {
      storedLength = static_cast<uint32_t>(within - within % sectorSize);
      if (storedLength == 0) return 0;
      sectors = storedLength / sectorSize;
    }
  }

  uint32_t got = 0;
  if (enciphered && !packed) {
    // Read and deciphered a run of whole sectors at a time, so that each run
    // is deciphered while the read has left it in the processor's cache; the
    // file's short last sector comes last. The runs follow each other, so
    // no run but the first seeks.
    const uint32_t run = kDecipherRun > sectorSize ? kDecipherRun / sectorSize : 1;
    for (uint32_t done = 0; done < storedLength;) {
      const uint32_t sector = firstSector + done / sectorSize;
      uint32_t part = storedLength - done;
      if (part / sectorSize > run) part = run * sectorSize;
      ReadAt(archive->handle, file->block->offset + first + done, &archive->handlePosition,
             buffer + done, part, &got, archive->fileName);
      const uint32_t whole = part / sectorSize;
      DecipherBlocks(buffer + done, sectorSize, whole, file->key + sector);
      DecipherBlock(buffer + done + static_cast<size_t>(whole) * sectorSize, part % sectorSize,
                    file->key + sector + whole);
      done += part;
    }
    return storedLength;
  }

  uint8_t* area = packed ? static_cast<uint8_t*>(VMemAlloc(storedLength + 4, kSource, __LINE__, 0))
                         : buffer;
  ReadAt(archive->handle, file->block->offset + first, &archive->handlePosition, area,
         storedLength, &got, archive->fileName);

  if (enciphered) {
    uint32_t done = 0;
    for (uint32_t i = firstSector; i < firstSector + sectors; ++i) {
      const uint32_t stored = file->sectorTable[i + 1] - file->sectorTable[i];
      DecipherBlock(area + done, stored, file->key + i);  // whole words only
      done += stored;
    }
  }

  if (!packed) return storedLength;

  uint32_t out = 0;
  uint32_t in = 0;
  for (uint32_t i = firstSector; i < firstSector + sectors; ++i) {
    const uint32_t stored = file->sectorTable[i + 1] - file->sectorTable[i];
    const uint32_t expected = ExpectedSize(file, i);
    UnpackSector(file, buffer + out, expected, area + in, stored);
    out += expected;
    in += stored;
  }
  VMemFree(area, kSource, __LINE__, 0);
  return out;
}
