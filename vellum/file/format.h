// The on-disk layout of an archive, shared by the reader (vellum/file) and
// the writer (author/writer). All integers are little-endian; every offset
// stored in the archive counts from the archive's first byte (its header).
//
// Layout as the writer lays it out (the reader only relies on the header):
//
//   [anything]            the host file before the archive (a multiple of 512)
//   ArchiveHeader         32 bytes, plain
//   file data             each file's sectors, or its sector offset table and
//                         packed sectors
//   hash table            hashTableCount x 16 bytes, enciphered as one run
//   block table           blockTableCount x 16 bytes, enciphered as one run
//   [24 bytes]            optional trailer; the archive may stop 24 bytes
//                         before the host file's end, and nowhere else
//
// ArchiveHeader (32 bytes):
//    0  magic             "VLM" 0x1A
//    4  headerSize        at least 32; only 32 bytes are ever read
//    8  archiveSize       bytes from the header to the archive's end
//   12  (2 bytes)         not read
//   14  sectorShift       sector size = 512 << (low byte % 32)
//   16  hashTableOffset
//   20  blockTableOffset
//   24  hashTableCount    a power of two
//   28  blockTableCount
//
// HashEntry (16 bytes): nameHashA, nameHashB, variant, blockIndex.
// BlockEntry (16 bytes): offset, storedSize (not read by the library),
// fileSize (unpacked), flags.
//
// A packed file (method field non-zero) begins with its sector offset table:
// sectorCount + 1 words, entry i the start of sector i's stored bytes counted
// from the file's offset, the last entry the end of the last sector. A sector
// stored in fewer bytes than it expects (the sector size, or what is left of
// the file for the last) is packed; one stored in as many or more holds its
// bytes as they are, and only the expected bytes count (a writer may pad it).
// Enciphered files: the sector offset table with key - 1, sector i with
// key + i, each over its stored size rounded down to a multiple of 4.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "file/crypt.h"

namespace vformat {

// ---- Little-endian byte helpers ---------------------------------------------
inline uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Store16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void Store32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// ---- Placement ---------------------------------------------------------------
constexpr uint32_t kArchiveAlignment = 512;  // candidate starts in the host file
constexpr uint32_t kTrailerSize = 24;        // the one allowed gap before the end

// ---- Header ------------------------------------------------------------------
constexpr uint32_t kArchiveMagic = 0x1A4D4C56;  // "VLM" 0x1A
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kHeaderMagic = 0;
constexpr uint32_t kHeaderHeaderSize = 4;
constexpr uint32_t kHeaderArchiveSize = 8;
constexpr uint32_t kHeaderUnused = 12;
constexpr uint32_t kHeaderSectorShift = 14;
constexpr uint32_t kHeaderHashTableOffset = 16;
constexpr uint32_t kHeaderBlockTableOffset = 20;
constexpr uint32_t kHeaderHashTableCount = 24;
constexpr uint32_t kHeaderBlockTableCount = 28;

// The largest sector shift we accept: 512 << 21 is 1 GiB. Beyond it the
// sector buffer cannot be had (22) or the size is 0 (23 and up).
constexpr uint32_t kMaxSectorShift = 21;
constexpr uint32_t kBaseSectorSize = 512;

// ---- Tables ------------------------------------------------------------------
constexpr uint32_t kEntrySize = 16;  // both HashEntry and BlockEntry

constexpr uint32_t kHashNameA = 0;
constexpr uint32_t kHashNameB = 4;
constexpr uint32_t kHashVariant = 8;
constexpr uint32_t kHashBlockIndex = 12;

constexpr uint32_t kBlockOffset = 0;
constexpr uint32_t kBlockStoredSize = 4;
constexpr uint32_t kBlockFileSize = 8;
constexpr uint32_t kBlockFlags = 12;

// blockIndex values that are not indexes.
constexpr uint32_t HASH_EMPTY = 0xFFFFFFFFu;    // never used: ends a chain
constexpr uint32_t HASH_DELETED = 0xFFFFFFFEu;  // removed: the chain goes on

// Flag word of a BlockEntry.
constexpr uint32_t BLOCK_EXISTS = 0x80000000u;
constexpr uint32_t BLOCK_FIX_KEY = 0x00020000u;
constexpr uint32_t BLOCK_ENCRYPTED = 0x00010000u;
constexpr uint32_t BLOCK_METHOD_MASK = 0x0000FF00u;
constexpr uint32_t BLOCK_IMPLODE = 0x00000100u;
constexpr uint32_t BLOCK_COMPRESS = 0x00000200u;
// Bits that make a file unreadable as plain bytes: a method or the cipher.
constexpr uint32_t BLOCK_TRANSFORMED = BLOCK_METHOD_MASK | BLOCK_ENCRYPTED;

// ---- Names ---------------------------------------------------------------------
// Lookups ignore the case of a-z and of nothing else: the name hash folds
// a-z to A-Z and takes every other byte (128 and above too) as it is, so two
// names that fold alike are one name to the archive.
constexpr uint8_t FoldNameByte(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
constexpr char FoldNameChar(char c) {
  return static_cast<char>(FoldNameByte(static_cast<uint8_t>(c)));
}

// The names whose hash of type 3 keys the two tables.
constexpr const char* kHashTableKeyName = "[index list]";
constexpr const char* kBlockTableKeyName = "[sector list]";

// The file in which the writer stores the names it packed, one per line
// (CR LF), so that tools can list an archive. Readers need it for nothing.
constexpr const char* kNameListFile = "(contents)";

// ---- Signature entry -----------------------------------------------------------
// The file "(signature)" (variant 0): stored, never packed or enciphered, at a
// non-zero offset, more than 8 bytes. Its data:
//    0  keyIndex          row of the program's key table; 0 is the only row
//    4  (4 bytes)         not read
//    8  signature         fileSize - 8 bytes, least significant byte first
// The signature is over the MD5 digest of the whole archive, from its header
// to its end, with the entry's fileSize bytes (key index included) counted as
// zeros.
constexpr const char* kSignatureFile = "(signature)";
constexpr uint32_t kSignatureKeyIndex = 0;
constexpr uint32_t kSignatureUnused = 4;
constexpr uint32_t kSignatureBytes = 8;  // where the signature begins

// ---- Records as held in memory -----------------------------------------------
// Decoded from and encoded to their 16- and 32-byte forms with the helpers
// below; a file buffer is never cast to one of these.
struct ArchiveHeader {
  uint32_t magic;
  uint32_t headerSize;
  uint32_t archiveSize;
  uint16_t unused;
  uint16_t sectorShift;  // only the low byte counts
  uint32_t hashTableOffset;
  uint32_t blockTableOffset;
  uint32_t hashTableCount;
  uint32_t blockTableCount;
};

struct HashEntry {
  uint32_t nameHashA;
  uint32_t nameHashB;
  uint32_t variant;
  uint32_t blockIndex;
};

struct BlockEntry {
  uint32_t offset;
  uint32_t storedSize;
  uint32_t fileSize;
  uint32_t flags;
};

inline ArchiveHeader DecodeHeader(const uint8_t* p) {
  ArchiveHeader h;
  h.magic = Load32(p + kHeaderMagic);
  h.headerSize = Load32(p + kHeaderHeaderSize);
  h.archiveSize = Load32(p + kHeaderArchiveSize);
  h.unused = Load16(p + kHeaderUnused);
  h.sectorShift = Load16(p + kHeaderSectorShift);
  h.hashTableOffset = Load32(p + kHeaderHashTableOffset);
  h.blockTableOffset = Load32(p + kHeaderBlockTableOffset);
  h.hashTableCount = Load32(p + kHeaderHashTableCount);
  h.blockTableCount = Load32(p + kHeaderBlockTableCount);
  return h;
}

inline void EncodeHeader(const ArchiveHeader& h, uint8_t* p) {
  Store32(p + kHeaderMagic, h.magic);
  Store32(p + kHeaderHeaderSize, h.headerSize);
  Store32(p + kHeaderArchiveSize, h.archiveSize);
  Store16(p + kHeaderUnused, h.unused);
  Store16(p + kHeaderSectorShift, h.sectorShift);
  Store32(p + kHeaderHashTableOffset, h.hashTableOffset);
  Store32(p + kHeaderBlockTableOffset, h.blockTableOffset);
  Store32(p + kHeaderHashTableCount, h.hashTableCount);
  Store32(p + kHeaderBlockTableCount, h.blockTableCount);
}

inline HashEntry DecodeHashEntry(const uint8_t* p) {
  return HashEntry{Load32(p + kHashNameA), Load32(p + kHashNameB), Load32(p + kHashVariant),
                   Load32(p + kHashBlockIndex)};
}

inline void EncodeHashEntry(const HashEntry& e, uint8_t* p) {
  Store32(p + kHashNameA, e.nameHashA);
  Store32(p + kHashNameB, e.nameHashB);
  Store32(p + kHashVariant, e.variant);
  Store32(p + kHashBlockIndex, e.blockIndex);
}

inline BlockEntry DecodeBlockEntry(const uint8_t* p) {
  return BlockEntry{Load32(p + kBlockOffset), Load32(p + kBlockStoredSize),
                    Load32(p + kBlockFileSize), Load32(p + kBlockFlags)};
}

inline void EncodeBlockEntry(const BlockEntry& e, uint8_t* p) {
  Store32(p + kBlockOffset, e.offset);
  Store32(p + kBlockStoredSize, e.storedSize);
  Store32(p + kBlockFileSize, e.fileSize);
  Store32(p + kBlockFlags, e.flags);
}

// The header search's acceptance test: a header at `candidate` (a multiple
// of kArchiveAlignment) in a host file of `fileSize` bytes is taken when its
// magic matches, its headerSize is at least kHeaderSize and its archiveSize
// reaches exactly to the file's end or to kTrailerSize bytes before it. The
// search takes the first candidate that passes.
inline bool HeaderAcceptedAt(const ArchiveHeader& header, uint32_t fileSize, uint32_t candidate) {
  const uint32_t remaining = fileSize - candidate;
  return header.magic == kArchiveMagic && header.headerSize >= kHeaderSize &&
         (header.archiveSize == remaining || header.archiveSize == remaining - kTrailerSize);
}

// The shift a header's shift field gives (its low byte, modulo 32), and the
// sector size of that shift.
inline uint32_t SectorShiftOf(uint16_t sectorShift) { return (sectorShift & 0xFFu) % 32u; }
inline uint32_t SectorSizeOf(uint16_t sectorShift) {
  return kBaseSectorSize << SectorShiftOf(sectorShift);
}

// Sectors of a file: fileSize / sectorSize rounded up, without overflow.
inline uint32_t SectorCountOf(uint32_t fileSize, uint32_t sectorSize) {
  return fileSize / sectorSize + (fileSize % sectorSize != 0 ? 1u : 0u);
}

// ---- Tables as stored ------------------------------------------------------------
// A table is `count` records of kEntrySize bytes, enciphered as one run of
// words with the table's key: HashTableKey() for the hash table,
// BlockTableKey() for the block table.
inline uint64_t TableBytes(uint32_t count) { return static_cast<uint64_t>(count) * kEntrySize; }

template <typename Entry, Entry (*Decode)(const uint8_t*), void (*Encode)(const Entry&, uint8_t*)>
struct TableCodec {
  static_assert(sizeof(Entry) == kEntrySize, "records are as long as their stored form");
  // Deciphers the stored bytes in place and decodes them into `records`,
  // which may be the bytes themselves: each record is decoded from its own
  // bytes before it is stored over them.
  static void DecodeTable(uint8_t* bytes, uint32_t count, uint32_t key, Entry* records) {
    DecipherBlock(bytes, static_cast<uint32_t>(TableBytes(count)), key);
    for (uint32_t i = 0; i < count; ++i) {
      const Entry entry = Decode(bytes + static_cast<size_t>(i) * kEntrySize);
      records[i] = entry;
    }
  }
  // Encodes the records into `bytes` (TableBytes(count) of them), enciphered.
  static void EncodeTable(const Entry* records, uint32_t count, uint32_t key, uint8_t* bytes) {
    for (uint32_t i = 0; i < count; ++i) Encode(records[i], bytes + static_cast<size_t>(i) * kEntrySize);
    EncipherBlock(bytes, static_cast<uint32_t>(TableBytes(count)), key);
  }
};
using HashTableCodec = TableCodec<HashEntry, DecodeHashEntry, EncodeHashEntry>;
using BlockTableCodec = TableCodec<BlockEntry, DecodeBlockEntry, EncodeBlockEntry>;

inline void DecodeHashTable(uint8_t* bytes, uint32_t count, HashEntry* records) {
  HashTableCodec::DecodeTable(bytes, count, HashTableKey(), records);
}
inline void DecodeBlockTable(uint8_t* bytes, uint32_t count, BlockEntry* records) {
  BlockTableCodec::DecodeTable(bytes, count, BlockTableKey(), records);
}
inline void EncodeHashTable(const HashEntry* records, uint32_t count, uint8_t* bytes) {
  HashTableCodec::EncodeTable(records, count, HashTableKey(), bytes);
}
inline void EncodeBlockTable(const BlockEntry* records, uint32_t count, uint8_t* bytes) {
  BlockTableCodec::EncodeTable(records, count, BlockTableKey(), bytes);
}

// ---- Sector offset table -------------------------------------------------------
// sectorCount + 1 words at the start of a packed file's data: word i where
// sector i's stored bytes begin, the last where the last sector's end, all
// counted from the file's offset.
constexpr uint32_t kSectorOffsetSize = 4;

inline uint64_t SectorTableBytes(uint32_t sectorCount) {
  return (static_cast<uint64_t>(sectorCount) + 1) * kSectorOffsetSize;
}
inline uint32_t LoadSectorOffset(const uint8_t* table, uint32_t index) {
  return Load32(table + static_cast<size_t>(index) * kSectorOffsetSize);
}
inline void StoreSectorOffset(uint8_t* table, uint32_t index, uint32_t offset) {
  Store32(table + static_cast<size_t>(index) * kSectorOffsetSize, offset);
}

// The keys of an enciphered file with file key `fileKey`: its sector offset
// table is one run with fileKey - 1, sector i (from 0 within the file) one
// with fileKey + i, in 32-bit wrapping arithmetic.
inline uint32_t SectorTableKey(uint32_t fileKey) { return fileKey - 1u; }
inline uint32_t SectorKey(uint32_t fileKey, uint32_t sector) { return fileKey + sector; }

}  // namespace vformat
