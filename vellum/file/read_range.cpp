// The synchronous sector-level read: a partial head sector and a partial
// tail sector through the archive's one-sector cache, the whole sectors in
// between straight into the caller's buffer.
#include <string.h>

#include "file/file.h"

namespace {

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

bool IsPacked(const FILEREC* file) { return (file->block->flags & vformat::BLOCK_METHOD_MASK) != 0; }

}  // namespace

uint32_t LoadSector(FILEREC* file, uint32_t position) {
  ARCHIVEREC* archive = file->archive;
  if (archive->cacheOwner == file && archive->cachePosition == position) return archive->cacheLength;
  uint32_t n = archive->sectorSize;
  const uint32_t fileSize = file->block->fileSize;
  if (!IsPacked(file) && static_cast<uint64_t>(position) + n > fileSize) {
    n = position < fileSize ? fileSize - position : 0;
  }
  archive->cacheOwner = file;
  archive->cachePosition = position;
  archive->cacheLength = LoadSectors(file, position, archive->sectorBuffer, n);
  // A load that produced nothing (a sector offset table that failed its
  // checks) is not kept: the next read of the sector tries again.
  if (archive->cacheLength == 0) archive->cacheOwner = nullptr;
  return archive->cacheLength;
}

uint32_t ReadRange(FILEREC* file, uint32_t position, uint8_t* buffer, uint32_t length) {
  const uint32_t fileSize = file->block->fileSize;
  if (position >= fileSize) return 0;
  length = Min(length, fileSize - position);
  const uint32_t sectorSize = file->archive->sectorSize;
  const uint8_t* cache = file->archive->sectorBuffer;

  uint32_t head = 0;
  const uint32_t offset = position % sectorSize;
  if (offset != 0) {
    const uint32_t avail = LoadSector(file, position - offset);
    const uint32_t n = Min(sectorSize - offset, length);
    const uint32_t valid = avail > offset ? Min(n, avail - offset) : 0;
    memcpy(buffer, cache + offset, valid);
    if (avail != sectorSize || n == length) return valid;
    buffer += n;
    position += n;
    length -= n;
    head = n;
  }

  const uint32_t whole = length - length % sectorSize;
  const uint32_t got = whole != 0 ? LoadSectors(file, position, buffer, whole) : 0;
  buffer += whole;
  position += whole;
  length -= whole;
  if (got != whole || length == 0) return head + got;

  const uint32_t avail = LoadSector(file, position);
  const uint32_t tail = Min(length, avail);
  memcpy(buffer, cache, tail);
  return head + whole + tail;
}
