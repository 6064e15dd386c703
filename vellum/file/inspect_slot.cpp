// Describing one slot of an archive's hash table as the reader would find
// it, and reading the sector offset table of its file.
//
// Format notes. A slot's blockIndex is an index into the block table only
// below blockTableCount; the two marks above every index (empty, deleted)
// and anything else at or beyond the count name no entry, and no entry is
// read for them. A block entry's offset, held as a host-file offset, is
// where the file's data begins: an unpacked file's bytes, fileSize of them,
// or a packed file's sector offset table, (sectorCount + 1) words counted
// from that offset, the last where the last sector ends. The reader takes a
// file only as far as all of this lies within the archive (file_open.cpp,
// load_sectors.cpp); these checks are the same ones, made in the same
// order, and each range is compared with the archive's end before anything
// in it is read.
#include "file/crypt.h"
#include "file/inspect.h"
#include "file/read_at.h"

namespace {

const char kSource[] = "VFile";

// Bytes of the archive from `hostOffset` to its end; 0 when the offset
// lies outside the archive.
uint32_t RoomFrom(const ARCHIVEREC* archive, uint32_t hostOffset) {
  const uint64_t end = InspectArchiveEnd(archive);
  if (hostOffset < archive->archiveOffset || hostOffset > end) return 0;
  return static_cast<uint32_t>(end - hostOffset);
}

// Reads the sector offset table of the slot's file (which lies within the
// archive) into `words`, deciphered with the key of `name` when it is
// enciphered, and checks it as the reader does: offsets that never
// decrease, and a last sector that ends within the archive.
void ReadSectorTable(const ARCHIVEREC* archive, const char* name, InspectReader* reader,
                     VFileSlotInfo* info, uint32_t* words) {
  const VFileBlockInfo& block = info->block;
  const uint32_t count = info->sectorTableWords;
  const uint32_t bytes = count * vformat::kSectorOffsetSize;
  uint8_t* raw = reinterpret_cast<uint8_t*>(words);
  uint32_t got = 0;
  ReadAt(reader->handle, block.hostOffset, &reader->position, raw, bytes, &got, reader->name);
  if ((block.flags & vformat::BLOCK_ENCRYPTED) != 0) {
    // The reader derives the key from the offset it holds, as here.
    const uint32_t key =
        FileKey(name, block.flags, block.hostOffset - archive->archiveOffset, block.fileSize);
    DecipherBlock(raw, bytes, vformat::SectorTableKey(key));
  }
  // Each word is decoded from its own four bytes before it is stored over them.
  for (uint32_t i = 0; i < count; ++i) words[i] = vformat::LoadSectorOffset(raw, i);
  info->tableState = VFILE_TABLE_READ;
  info->sectorTable = words;

  for (uint32_t i = 0; i < info->sectorCount; ++i) {
    if (words[i] > words[i + 1]) {
      info->reason = VFILE_SLOT_BAD_SECTOR_OFFSETS;
      info->badSector = i;
      return;
    }
  }
  if (static_cast<uint64_t>(block.hostOffset) + words[info->sectorCount] >
      InspectArchiveEnd(archive)) {
    info->reason = VFILE_SLOT_BAD_SECTOR_OFFSETS;
    info->badSector = info->sectorCount;
  }
}

// The reason of a slot whose block entry holds a file, and its table when
// it has one and may be read. Returns the table's allocation, or null.
uint32_t* CheckFile(const ARCHIVEREC* archive, const char* name, InspectReader* reader,
                    VFileSlotInfo* info) {
  const VFileBlockInfo& block = info->block;
  if ((block.flags & vformat::BLOCK_METHOD_MASK) == 0) {
    info->reason = block.fileSize <= info->dataRoom ? VFILE_SLOT_READABLE : VFILE_SLOT_DATA_OUTSIDE;
    return nullptr;
  }
  // At most 2^32 / 512 sectors: the count of words fits, and so do its
  // bytes once they are known to lie within the archive.
  info->sectorTableWords = info->sectorCount + 1;
  info->tableState = VFILE_TABLE_NOT_READ;
  if (vformat::SectorTableBytes(info->sectorCount) > info->dataRoom) {
    info->reason = VFILE_SLOT_TABLE_OUTSIDE;
    return nullptr;
  }
  info->reason = VFILE_SLOT_READABLE;
  if (reader->handle == INVALID_HANDLE_VALUE) return nullptr;
  if ((block.flags & vformat::BLOCK_ENCRYPTED) != 0 && name == nullptr) {
    info->tableState = VFILE_TABLE_KEY_UNKNOWN;
    return nullptr;
  }
  uint32_t* words = static_cast<uint32_t*>(
      VMemAlloc(info->sectorTableWords * vformat::kSectorOffsetSize, kSource, __LINE__, 0));
  ReadSectorTable(archive, name, reader, info, words);
  return words;
}

}  // namespace

uint64_t InspectArchiveEnd(const ARCHIVEREC* archive) {
  const uint64_t end = static_cast<uint64_t>(archive->archiveOffset) + archive->header->archiveSize;
  return end < 0xFFFFFFFFull ? end : 0xFFFFFFFFull;
}

BOOL OpenInspectReader(const ARCHIVEREC* archive, uint32_t flags, InspectReader* reader) {
  reader->handle = INVALID_HANDLE_VALUE;
  reader->position = 0;
  reader->name = archive->fileName;
  if ((flags & VFILE_INSPECT_SECTOR_TABLES) == 0) return TRUE;
  reader->handle = CreateFileA(archive->fileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  return reader->handle != INVALID_HANDLE_VALUE;
}

void CloseInspectReader(InspectReader* reader) {
  if (reader->handle != INVALID_HANDLE_VALUE) CloseHandle(reader->handle);
  reader->handle = INVALID_HANDLE_VALUE;
}

VFileBlockInfo DescribeBlock(const ARCHIVEREC* archive, uint32_t index) {
  const vformat::BlockEntry& entry = archive->blockTable[index];
  VFileBlockInfo block{};
  block.index = index;
  block.hostOffset = entry.offset;
  // Open added the archive's start to every offset but 0.
  block.offset = entry.offset != 0 ? entry.offset - archive->archiveOffset : 0;
  block.storedSize = entry.storedSize;
  block.fileSize = entry.fileSize;
  block.flags = entry.flags;
  return block;
}

BOOL VisitSlot(const ARCHIVEREC* archive, uint32_t slot, const char* name, InspectReader* reader,
               VFileSlotVisitor visitor, void* context) {
  const vformat::HashEntry& entry = archive->hashTable[slot];
  VFileSlotInfo info{};
  info.slot = slot;
  info.nameHashA = entry.nameHashA;
  info.nameHashB = entry.nameHashB;
  info.variant = entry.variant;
  info.blockIndex = entry.blockIndex;
  uint32_t* table = nullptr;
  if (entry.blockIndex == vformat::HASH_EMPTY) {
    info.reason = VFILE_SLOT_EMPTY;
  } else if (entry.blockIndex == vformat::HASH_DELETED) {
    info.reason = VFILE_SLOT_DELETED;
  } else if (entry.blockIndex >= archive->header->blockTableCount) {
    info.reason = VFILE_SLOT_BAD_BLOCK_INDEX;
  } else {
    info.hasBlock = TRUE;
    info.block = DescribeBlock(archive, entry.blockIndex);
    info.sectorCount = vformat::SectorCountOf(info.block.fileSize, archive->sectorSize);
    info.dataRoom = RoomFrom(archive, info.block.hostOffset);
    if ((info.block.flags & vformat::BLOCK_EXISTS) == 0) {
      info.reason = VFILE_SLOT_NO_FILE;
    } else {
      table = CheckFile(archive, name, reader, &info);
    }
  }
  const BOOL goOn = visitor(context, &info);
  if (table != nullptr) VMemFree(table, kSource, __LINE__, 0);
  return goOn;
}
