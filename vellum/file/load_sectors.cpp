// Loading whole sectors of a file in an archive: the sector offset table of
// a packed file, the stored bytes, deciphering with per-sector keys, then
// unpacking (deciphering always comes first, as the writer packs first).
//
// Bounds. An archive is untrusted data; nothing read here may send a read or
// a write outside a buffer, and data that is merely out of range must not
// end the process (the fatal report of ReadAt is kept for host files that
// fail or shrink under us). So:
// - a sector offset table is used only when its entries never decrease and
//   its last entry ends within the archive; otherwise the load produces
//   nothing (the read then fails with 38) and the table is read again at the
//   next read;
// - a sector of a packed file stored at or above its expected size holds its
//   bytes as they are, and only the expected bytes count: a writer may pad
//   it. Only those bytes are read (rounded up to whole words, as far as
//   stored, so that deciphering sees each word they lie in), so every sector
//   costs at most a sector of reading and memory however much padding the
//   table claims; the bytes read at a time are bounded too (kReadRun);
// - the sectors of an unpacked file are read only as far as they lie within
//   the archive: the load produces the whole sectors before that point;
// - an unpacked sector never writes beyond its expected size; what a damaged
//   one leaves short, and a sector of a method without an unpacking, is
//   zero-filled, so no byte handed out is left over from an earlier use.
// A checked load (a SectorFault to fill) changes only what happens at a
// fault: it stops at the first sector that is not sound, produces the
// sectors before it and says which one and why; the fatal report of an
// unpacking that fails is not raised, and nothing is zero-filled (no byte
// of that sector is handed out).
#include <string.h>

#include "comp/comp.h"
#include "file/crypt.h"
#include "file/file.h"
#include "file/read_at.h"

namespace {

const char kSource[] = "VFile";

// Bytes read at a time, of an enciphered unpacked file and of a packed file
// (or one sector, when a sector is larger): small enough to stay in the
// processor's cache until deciphered and unpacked.
constexpr uint32_t kReadRun = 256u << 10;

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

// Reads, deciphers (with its key) and checks the sector offset table; true once
// it is loaded. File open has made sure the table itself lies within the
// archive.
bool LoadSectorTable(FILEREC* file) {
  ARCHIVEREC* archive = file->archive;
  const uint32_t words = file->sectorCount + 1;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(file->sectorTable);
  uint32_t got = 0;
  const uint32_t tableBytes = words * vformat::kSectorOffsetSize;
  ReadAt(archive->handle, file->block->offset, &archive->handlePosition, bytes, tableBytes, &got,
         archive->fileName);
  if (IsEnciphered(file)) DecipherBlock(bytes, tableBytes, vformat::SectorTableKey(file->key));
  // Each word is decoded from its own four bytes before it is stored over them.
  for (uint32_t i = 0; i < words; ++i) file->sectorTable[i] = vformat::LoadSectorOffset(bytes, i);

  const uint32_t* table = file->sectorTable;
  for (uint32_t i = 0; i < file->sectorCount; ++i) {
    if (table[i] > table[i + 1]) return false;  // decreasing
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

uint32_t StoredSize(const FILEREC* file, uint32_t index) {
  return file->sectorTable[index + 1] - file->sectorTable[index];
}

// The bytes of sector `index` of a packed file that a load reads: all of a
// packed sector; of one stored at or above its expected size, the expected
// bytes rounded up to whole words, but no more than are stored. At most a
// sector (the sector size is a multiple of 4).
uint32_t UsedSize(const FILEREC* file, uint32_t index) {
  const uint32_t stored = StoredSize(file, index);
  const uint32_t expected = ExpectedSize(file, index);
  if (stored < expected) return stored;
  const uint32_t words = (expected + 3u) & ~3u;
  return stored < words ? stored : words;
}

// Unpacks one sector of `stored` bytes into `out` (`expected` bytes), and
// says how it went. A sector stored at or above its expected size needs
// only `expected` bytes at `in`. *produced gets the bytes it unpacked to.
// Unless `checked`, what a damaged sector leaves short is zero-filled and a
// sector that cannot be unpacked raises the fatal report.
uint32_t UnpackSector(const FILEREC* file, uint8_t* out, uint32_t expected, const uint8_t* in,
                      uint32_t stored, uint32_t* produced, bool checked) {
  *produced = expected;
  if (stored >= expected) {  // stored as it is; only the expected bytes count
    memcpy(out, in, expected);
    return kSectorSound;
  }
  *produced = 0;
  uint32_t kind = kSectorSound;
  switch (file->block->flags & vformat::BLOCK_METHOD_MASK) {
    case vformat::BLOCK_IMPLODE:
      *produced = ExplodeSector(out, expected, in, stored);
      break;
    case vformat::BLOCK_COMPRESS: {
      uint32_t size = expected;
      if (stored != 0 && VCompDecompress(out, &size, in, stored) != 0) {
        *produced = size;
      } else {
        kind = kSectorNotUnpacked;
        // Should the report return, the next sector follows.
        if (!checked) {
          VErrDisplayError(VELLUM_ERROR_FILE_CORRUPT, file->archive->fileName,
                           VERR_LINE_DATA_FILE, nullptr, FALSE, 1);
        }
      }
      break;
    }
    default:  // a method without an unpacking: the sector counts, its bytes are 0
      kind = kSectorUnknownMethod;
      break;
  }
  if (*produced < expected) {
    if (!checked) memset(out + *produced, 0, expected - *produced);
    if (kind == kSectorSound) kind = kSectorUnpackedShort;
  }
  return kind;
}

// Records what a checked load found at sector `index`.
void Found(SectorFault* fault, uint32_t kind, const FILEREC* file, uint32_t index,
           uint32_t produced) {
  fault->kind = kind;
  fault->sector = index;
  fault->offset = index * file->archive->sectorSize;
  fault->produced = produced;
  fault->expected = ExpectedSize(file, index);
}

// Reads, deciphers and unpacks `sectors` sectors of a packed file, from
// `firstSector` on, into `buffer` (room for as many whole sectors); returns
// the bytes produced. Each read covers sectors that follow each other in the
// host file and fit in the area; a sector read in part (padded) ends one.
// With `fault`, the load stops at the first sector that is not sound.
uint32_t LoadPackedSectors(FILEREC* file, uint32_t firstSector, uint32_t sectors, uint8_t* buffer,
                           SectorFault* fault) {
  ARCHIVEREC* archive = file->archive;
  const uint32_t end = firstSector + sectors;
  uint64_t total = 0;
  uint32_t largest = 0;
  for (uint32_t i = firstSector; i < end; ++i) {
    const uint32_t used = UsedSize(file, i);
    total += used;
    if (used > largest) largest = used;
  }
  const uint32_t bound = largest > kReadRun ? largest : kReadRun;
  const uint32_t areaSize = total < bound ? static_cast<uint32_t>(total) : bound;
  // A few bytes more, so that a load of empty sectors allocates something.
  uint8_t* area = static_cast<uint8_t*>(VMemAlloc(areaSize + 4, kSource, __LINE__, 0));

  uint32_t out = 0;
  bool sound = true;
  for (uint32_t first = firstSector; sound && first < end;) {
    uint32_t last = first;
    uint32_t length = 0;
    while (last < end && length + UsedSize(file, last) <= areaSize) {
      const uint32_t used = UsedSize(file, last);
      length += used;
      ++last;
      if (used != StoredSize(file, last - 1)) break;  // the next sector is not next on disk
    }
    if (length != 0) {
      uint32_t got = 0;
      ReadAt(archive->handle, file->block->offset + file->sectorTable[first],
             &archive->handlePosition, area, length, &got, archive->fileName);
    }
    uint32_t in = 0;
    for (uint32_t i = first; i < last; ++i) {
      const uint32_t used = UsedSize(file, i);
      if (IsEnciphered(file)) {
        DecipherBlock(area + in, used, vformat::SectorKey(file->key, i));  // whole words only
      }
      const uint32_t expected = ExpectedSize(file, i);
      uint32_t produced = 0;
      const uint32_t kind = UnpackSector(file, buffer + out, expected, area + in,
                                         StoredSize(file, i), &produced, fault != nullptr);
      if (kind != kSectorSound && fault != nullptr) {
        Found(fault, kind, file, i, produced);
        sound = false;  // the sectors before it are what the load produced
        break;
      }
      out += expected;
      in += used;
    }
    first = last;
  }
  VMemFree(area, kSource, __LINE__, 0);
  return out;
}

}  // namespace

uint32_t LoadSectors(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length) {
  return LoadSectorsChecked(file, position, buffer, length, nullptr);
}

uint32_t LoadSectorsChecked(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length,
                            SectorFault* fault) {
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

  if (IsPacked(file)) {
    if (!file->sectorTableLoaded && !LoadSectorTable(file)) {
      if (fault != nullptr) Found(fault, kSectorTableDamaged, file, firstSector, 0);
      return 0;
    }
    // Every sector unpacks to at most a sector: keep to whole sectors of the
    // buffer.
    if (sectors > length / sectorSize) sectors = length / sectorSize;
    if (sectors == 0) return 0;
    return LoadPackedSectors(file, firstSector, sectors, buffer, fault);
  }

  // An unpacked file: its sectors back to back, as far as they lie within
  // the archive.
  const uint32_t fileSize = file->block->fileSize;
  uint32_t storedLength = length < fileSize - position ? length : fileSize - position;
  const uint64_t within = StoredBytesWithin(file, position);
  if (storedLength > within) {
    storedLength = static_cast<uint32_t>(within - within % sectorSize);
    if (fault != nullptr) {
      Found(fault, kSectorBeyondArchive, file, firstSector + storedLength / sectorSize, 0);
    }
    if (storedLength == 0) return 0;
  }
  uint32_t got = 0;
  if (!IsEnciphered(file)) {
    ReadAt(archive->handle, file->block->offset + position, &archive->handlePosition, buffer,
           storedLength, &got, archive->fileName);
    return storedLength;
  }
  // Read and deciphered a run of whole sectors at a time, so that each run
  // is deciphered while the read has left it in the processor's cache; the
  // file's short last sector comes last. The runs follow each other, so no
  // run but the first seeks.
  const uint32_t run = kReadRun > sectorSize ? kReadRun / sectorSize : 1;
  for (uint32_t done = 0; done < storedLength;) {
    const uint32_t sector = firstSector + done / sectorSize;
    uint32_t part = storedLength - done;
    if (part / sectorSize > run) part = run * sectorSize;
    ReadAt(archive->handle, file->block->offset + position + done, &archive->handlePosition,
           buffer + done, part, &got, archive->fileName);
    const uint32_t whole = part / sectorSize;
    DecipherBlocks(buffer + done, sectorSize, whole, vformat::SectorKey(file->key, sector));
    DecipherBlock(buffer + done + static_cast<size_t>(whole) * sectorSize, part % sectorSize,
                  vformat::SectorKey(file->key, sector + whole));
    done += part;
  }
  return storedLength;
}
