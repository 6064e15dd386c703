// Sectors of one file. Packing comes before enciphering, so a reader
// deciphers first and unpacks second. A packed file starts with its sector
// offset table (sectorCount + 1 words, counted from the file's start), whose
// room is reserved and filled once the last sector is written; enciphered
// files have the table enciphered with key - 1 and sector i with key + i,
// each over its length rounded down to a multiple of 4.
//
// The bytes are read a piece at a time: kReadPiece, or one sector when that
// is more, and never more than the file. Plain sectors are read straight
// into the sink's room; sectors to be packed into a buffer of that size.
#include "file_data.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "file/crypt.h"
#include "file/format.h"

namespace vwriter {
namespace {

// Bytes of one read: whole sectors, kReadPiece or one sector, at most `left`.
size_t PieceBytes(uint32_t sectorSize, uint64_t left) {
  const size_t piece = sectorSize >= kReadPiece ? sectorSize : kReadPiece;
  return static_cast<size_t>(std::min<uint64_t>(piece, left));
}

// Plain sectors, enciphered when asked.
bool WriteStored(uint32_t size, bool encrypt, uint32_t sectorSize, uint32_t key,
                 const ReadBytes& read, ArchiveSink& sink) {
  uint32_t sector = 0;
  for (uint64_t done = 0; done < size;) {
    const size_t piece = PieceBytes(sectorSize, size - done);
    uint8_t* room = sink.Extend(piece);
    if (room == nullptr || !read(room, piece)) return false;
    if (encrypt) {
      for (size_t at = 0; at < piece; at += sectorSize, ++sector) {
        const size_t length = std::min<size_t>(sectorSize, piece - at);
        EncipherBlock(room + at, static_cast<uint32_t>(length), vformat::SectorKey(key, sector));
      }
    }
    done += piece;
  }
  return true;
}

// The sector offset table's room, the sectors packed one by one, then the
// table in its room.
bool WritePacked(uint32_t size, const FileOptions& options, uint32_t sectorSize, uint32_t key,
                 const ReadBytes& read, ArchiveSink& sink) {
  const uint32_t sectorCount = vformat::SectorCountOf(size, sectorSize);
  const uint64_t start = sink.Size();
  const uint64_t tableBytes = vformat::SectorTableBytes(sectorCount);
  if (!AppendZeros(sink, tableBytes)) return false;
  std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
  std::unique_ptr<uint8_t[]> plain(new uint8_t[PieceBytes(sectorSize, size)]);
  std::vector<uint8_t> packed;
  uint32_t sector = 0;
  for (uint64_t done = 0; done < size;) {
    const size_t piece = PieceBytes(sectorSize, size - done);
    if (!read(plain.get(), piece)) return false;
    for (size_t at = 0; at < piece; at += sectorSize, ++sector) {
      const size_t length = std::min<size_t>(sectorSize, piece - at);
      vformat::StoreSectorOffset(table.data(), sector, static_cast<uint32_t>(sink.Size() - start));
      packed.clear();
      // A packed sector is only kept when it is smaller: the reader takes a
      // sector of the full expected size as stored.
      const bool keep = options.packer->pack(plain.get() + at, length, packed) &&
                        !packed.empty() && packed.size() < length;
      const uint8_t* bytes = keep ? packed.data() : plain.get() + at;
      const size_t stored = keep ? packed.size() : length;
      uint8_t* room = sink.Extend(stored);
      if (room == nullptr) return false;
      memcpy(room, bytes, stored);
      if (options.encrypt) {
        EncipherBlock(room, static_cast<uint32_t>(stored), vformat::SectorKey(key, sector));
      }
    }
    done += piece;
  }
  vformat::StoreSectorOffset(table.data(), sectorCount, static_cast<uint32_t>(sink.Size() - start));
  if (options.encrypt) {
    EncipherBlock(table.data(), static_cast<uint32_t>(tableBytes), vformat::SectorTableKey(key));
  }
  return sink.Rewrite(start, table.data(), table.size());
}

}  // namespace

bool WriteFileData(uint32_t size, const FileOptions& options, uint32_t sectorSize, uint32_t key,
                   const ReadBytes& read, ArchiveSink& sink, uint32_t* flags) {
  *flags = 0;
  if (options.encrypt) *flags |= vformat::BLOCK_ENCRYPTED;
  if (options.fixKey) *flags |= vformat::BLOCK_FIX_KEY;
  if (options.packer == nullptr) {
    return WriteStored(size, options.encrypt, sectorSize, key, read, sink);
  }
  *flags |= options.packer->method & vformat::BLOCK_METHOD_MASK;
  return WritePacked(size, options, sectorSize, key, read, sink);
}

}  // namespace vwriter
