// Inspecting an archive: the header and its place, every slot with its
// block entry and sector offset table, and the verdict on each slot at the
// exact bounds the reader keeps (block index = count, a sector offset table
// or its sectors ending exactly at the archive's end with bytes behind it,
// and one byte past). Each verdict is held against what the reader itself
// does with the same archive.
#include <string.h>

#include <functional>

#include "read_fixture.h"

namespace {

using namespace vfixture;

// A slot as a visitor saw it, its sector offset table copied out.
struct Seen {
  VFileSlotInfo info;
  std::vector<uint32_t> table;
};

BOOL Collect(void* context, const VFileSlotInfo* slot) {
  Seen seen{*slot, {}};
  if (slot->sectorTable != nullptr) {
    seen.table.assign(slot->sectorTable, slot->sectorTable + slot->sectorTableWords);
  }
  seen.info.sectorTable = nullptr;
  static_cast<std::vector<Seen>*>(context)->push_back(seen);
  return TRUE;
}

BOOL CollectBlock(void* context, const VFileBlockInfo* block) {
  static_cast<std::vector<VFileBlockInfo>*>(context)->push_back(*block);
  return TRUE;
}

std::vector<Seen> Slots(HANDLE archive, uint32_t flags) {
  std::vector<Seen> seen;
  EXPECT_TRUE(VFileInspectSlots(archive, flags, Collect, &seen)) << GetLastError();
  return seen;
}

// The slot a lookup of `name` finds; a Seen with reason EMPTY when none.
Seen Named(HANDLE archive, const char* name, uint32_t flags) {
  std::vector<Seen> seen;
  if (!VFileInspectName(archive, name, flags, Collect, &seen)) {
    EXPECT_TRUE(seen.empty());
    return Seen{VFileSlotInfo{}, {}};
  }
  EXPECT_EQ(seen.size(), 1u) << name;
  return seen.empty() ? Seen{VFileSlotInfo{}, {}} : seen[0];
}

// The sector offset table as the archive's bytes hold it (not enciphered).
std::vector<uint32_t> StoredTable(const std::vector<uint8_t>& host, size_t at, uint32_t words) {
  std::vector<uint32_t> table;
  for (uint32_t i = 0; i < words; ++i) table.push_back(vformat::LoadSectorOffset(&host[at], i));
  return table;
}

uint32_t SlotOf(const Tables& tables, const char* name) {
  for (uint32_t i = 0; i < tables.hashes.size(); ++i) {
    if (tables.hashes[i].nameHashA == HashName(name, vcrypt::kHashTypeA) &&
        tables.hashes[i].nameHashB == HashName(name, vcrypt::kHashTypeB)) {
      return i;
    }
  }
  ADD_FAILURE() << name << " has no slot";
  return 0;
}

class Inspect : public ArchiveTest {
 protected:
  const vwriter::SectorPacker packer_ = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
};

TEST_F(Inspect, ANormalArchiveShowsEverySlotAndBlockAsStored) {
  const std::vector<uint8_t> plain = vread::TextData(1300, 1);  // three 512-byte sectors
  const std::vector<uint8_t> packed = vread::TextData(2000, 2);
  const std::vector<uint8_t> secret = vread::TextData(1700, 3);
  vwriter::WriterOptions options;
  options.sectorShift = 0;
  options.hashTableCount = 16;
  options.prefix.assign(1000, 'P');  // the archive starts at 1024
  options.trailingBytes = 24;
  const std::vector<uint8_t> host =
      Build({vread::Data("plain.txt", plain), vread::Data("packed.txt", packed, &packer_),
             vread::Data("data\\secret.txt", secret, &packer_, true)},
            options);
  const size_t start = 1024;
  HANDLE archive = Open(Put("a.vlm", host));

  VFileArchiveInfo info{};
  ASSERT_TRUE(VFileInspectArchive(archive, &info));
  const vformat::ArchiveHeader header = vformat::DecodeHeader(&host[start]);
  EXPECT_EQ(info.archiveOffset, start);
  EXPECT_EQ(info.hostSize, host.size());
  EXPECT_TRUE(info.trailer);
  EXPECT_EQ(info.magic, vformat::kArchiveMagic);
  EXPECT_EQ(info.headerSize, header.headerSize);
  EXPECT_EQ(info.archiveSize, host.size() - start - 24);
  EXPECT_EQ(info.unused, header.unused);
  EXPECT_EQ(info.sectorShift, 0u);
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_EQ(info.hashTableOffset, header.hashTableOffset);
  EXPECT_EQ(info.blockTableOffset, header.blockTableOffset);
  EXPECT_EQ(info.hashTableCount, 16u);
  EXPECT_EQ(info.blockTableCount, header.blockTableCount);

  // Every slot in order, as the tables hold it; offsets as stored and as read.
  const Tables tables = GetTables(host, start);
  const std::vector<Seen> slots = Slots(archive, 0);
  ASSERT_EQ(slots.size(), 16u);
  uint32_t used = 0;
  for (uint32_t i = 0; i < slots.size(); ++i) {
    const VFileSlotInfo& slot = slots[i].info;
    const vformat::HashEntry& entry = tables.hashes[i];
    EXPECT_EQ(slot.slot, i);
    EXPECT_EQ(slot.nameHashA, entry.nameHashA);
    EXPECT_EQ(slot.nameHashB, entry.nameHashB);
    EXPECT_EQ(slot.variant, entry.variant);
    EXPECT_EQ(slot.blockIndex, entry.blockIndex);
    if (entry.blockIndex == vformat::HASH_EMPTY) {
      EXPECT_EQ(slot.reason, VFILE_SLOT_EMPTY) << i;
      EXPECT_FALSE(slot.hasBlock);
      continue;
    }
    ++used;
    const vformat::BlockEntry& block = tables.blocks[entry.blockIndex];
    EXPECT_EQ(slot.reason, VFILE_SLOT_READABLE) << i;
    ASSERT_TRUE(slot.hasBlock);
    EXPECT_EQ(slot.block.index, entry.blockIndex);
    EXPECT_EQ(slot.block.offset, block.offset);
    EXPECT_EQ(slot.block.hostOffset, block.offset + start);
    EXPECT_EQ(slot.block.storedSize, block.storedSize);
    EXPECT_EQ(slot.block.fileSize, block.fileSize);
    EXPECT_EQ(slot.block.flags, block.flags);
    EXPECT_EQ(slot.dataRoom, info.archiveSize - block.offset);
    EXPECT_EQ(slot.sectorTable, nullptr);
  }
  EXPECT_EQ(used, 4u);  // the three files and the list of names

  std::vector<VFileBlockInfo> blocks;
  ASSERT_TRUE(VFileInspectBlocks(archive, CollectBlock, &blocks));
  ASSERT_EQ(blocks.size(), tables.blocks.size());
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].index, i);
    EXPECT_EQ(blocks[i].offset, tables.blocks[i].offset);
    EXPECT_EQ(blocks[i].fileSize, tables.blocks[i].fileSize);
    EXPECT_EQ(blocks[i].flags, tables.blocks[i].flags);
  }

  // Sector offset tables: an unpacked file has none; a packed one's is read
  // as stored; an enciphered one's needs the name, whose key deciphers it to
  // a table that starts right behind itself and ends at the stored size.
  const Seen plainSlot = Named(archive, "plain.txt", VFILE_INSPECT_SECTOR_TABLES);
  EXPECT_EQ(plainSlot.info.slot, SlotOf(tables, "plain.txt"));
  EXPECT_EQ(plainSlot.info.block.fileSize, plain.size());
  EXPECT_EQ(plainSlot.info.sectorCount, 3u);
  EXPECT_EQ(plainSlot.info.tableState, VFILE_TABLE_NONE);

  const std::vector<Seen> withTables = Slots(archive, VFILE_INSPECT_SECTOR_TABLES);
  const Seen& packedSlot = withTables[SlotOf(tables, "packed.txt")];
  EXPECT_EQ(packedSlot.info.reason, VFILE_SLOT_READABLE);
  EXPECT_EQ(packedSlot.info.sectorCount, 4u);
  EXPECT_EQ(packedSlot.info.sectorTableWords, 5u);
  ASSERT_EQ(packedSlot.info.tableState, VFILE_TABLE_READ);
  EXPECT_EQ(packedSlot.table, StoredTable(host, start + packedSlot.info.block.offset, 5));
  EXPECT_EQ(packedSlot.table.front(), 5u * 4);
  EXPECT_EQ(packedSlot.table.back(), packedSlot.info.block.storedSize);
  EXPECT_EQ(slots[packedSlot.info.slot].info.tableState, VFILE_TABLE_NOT_READ);

  const Seen& hidden = withTables[SlotOf(tables, "data\\secret.txt")];
  EXPECT_EQ(hidden.info.reason, VFILE_SLOT_READABLE);
  EXPECT_EQ(hidden.info.tableState, VFILE_TABLE_KEY_UNKNOWN);
  EXPECT_TRUE(hidden.table.empty());
  const Seen secretSlot = Named(archive, "DATA\\SECRET.TXT", VFILE_INSPECT_SECTOR_TABLES);
  EXPECT_EQ(secretSlot.info.slot, hidden.info.slot);
  ASSERT_EQ(secretSlot.info.tableState, VFILE_TABLE_READ);
  ASSERT_EQ(secretSlot.table.size(), 5u);
  EXPECT_EQ(secretSlot.table.front(), 5u * 4);
  EXPECT_EQ(secretSlot.table.back(), secretSlot.info.block.storedSize);
  EXPECT_NE(secretSlot.table, StoredTable(host, start + secretSlot.info.block.offset, 5));
  EXPECT_TRUE(VFileCloseArchive(archive));
}

TEST_F(Inspect, DeletedAndEmptiedEntriesNameNoFile) {
  vwriter::WriterOptions options;
  options.hashTableCount = 8;
  options.deletedNames = {"gone.txt"};
  vwriter::ArchiveFile ghost = File("ghost.txt", "boo");
  ghost.options.exists = false;
  HANDLE archive = Open(Put("a.vlm", Build({File("kept.txt", "abc"), ghost}, options)));

  uint32_t deleted = 0;
  for (const Seen& seen : Slots(archive, VFILE_INSPECT_SECTOR_TABLES)) {
    if (seen.info.blockIndex != vformat::HASH_DELETED) continue;
    ++deleted;
    EXPECT_EQ(seen.info.reason, VFILE_SLOT_DELETED);
    EXPECT_EQ(seen.info.nameHashA, HashName("gone.txt", vcrypt::kHashTypeA));
    EXPECT_FALSE(seen.info.hasBlock);
    EXPECT_EQ(seen.info.tableState, VFILE_TABLE_NONE);
  }
  EXPECT_EQ(deleted, 1u);

  // A deleted name is not found at all; its visitor is never called.
  std::vector<Seen> none;
  EXPECT_FALSE(VFileInspectName(archive, "gone.txt", 0, Collect, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(none.empty());

  const Seen ghostSlot = Named(archive, "ghost.txt", 0);
  EXPECT_EQ(ghostSlot.info.reason, VFILE_SLOT_NO_FILE);
  EXPECT_TRUE(ghostSlot.info.hasBlock);
  EXPECT_EQ(ghostSlot.info.block.flags & vformat::BLOCK_EXISTS, 0u);
  HANDLE file = nullptr;
  EXPECT_FALSE(VFileOpenFile(archive, "ghost.txt", 0, &file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  EXPECT_EQ(Named(archive, "kept.txt", 0).info.reason, VFILE_SLOT_READABLE);
  EXPECT_TRUE(VFileCloseArchive(archive));
}

TEST_F(Inspect, ABlockIndexAtTheCountIsReportedNotRead) {
  const std::vector<uint8_t> host = Build({File("a.txt", "abc"), File("b.txt", "defg")});
  const uint32_t count = vformat::DecodeHeader(host.data()).blockTableCount;
  struct Case {
    uint32_t index;
    uint32_t reason;
  };
  const Case cases[] = {
      {count - 1, VFILE_SLOT_READABLE},      // the last entry
      {count, VFILE_SLOT_BAD_BLOCK_INDEX},   // one past it
      {count + 1, VFILE_SLOT_BAD_BLOCK_INDEX},
      {vformat::HASH_DELETED - 1, VFILE_SLOT_BAD_BLOCK_INDEX},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = host;
    Tables tables = GetTables(bytes, 0);
    tables.hashes[SlotOf(tables, "a.txt")].blockIndex = c.index;
    PutTables(bytes, 0, tables);
    HANDLE archive = Open(Put("a.vlm", bytes));
    const Seen seen = Named(archive, "a.txt", VFILE_INSPECT_SECTOR_TABLES);
    EXPECT_EQ(seen.info.reason, c.reason) << c.index;
    EXPECT_EQ(seen.info.blockIndex, c.index);
    if (c.reason == VFILE_SLOT_BAD_BLOCK_INDEX) {
      // Nothing beyond the table was taken for an entry.
      EXPECT_FALSE(seen.info.hasBlock) << c.index;
      const VFileBlockInfo zero{};
      EXPECT_EQ(memcmp(&seen.info.block, &zero, sizeof zero), 0) << c.index;
      EXPECT_EQ(seen.info.sectorCount, 0u);
      EXPECT_EQ(seen.info.dataRoom, 0u);
      HANDLE file = nullptr;
      EXPECT_FALSE(VFileOpenFile(archive, "a.txt", 0, &file)) << c.index;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    } else {
      EXPECT_TRUE(seen.info.hasBlock);
      EXPECT_EQ(seen.info.block.index, count - 1);
    }
    EXPECT_TRUE(VFileCloseArchive(archive));
  }
}

// A packed file's data (sector offset table and sectors) moved to the end
// of an archive that has a trailer behind it: the reader's bounds are the
// archive's end, not the host file's.
class InspectAtTheEnd : public Inspect {
 protected:
  static constexpr size_t kStart = 512;  // behind a prefix

  // The host file with `name`'s data moved to the archive's end, changed
  // by `change` (the table's words as stored) and then placed `shift` bytes
  // later than the archive's old end.
  std::vector<uint8_t> MovedToTheEnd(const char* name,
                                     const std::function<void(std::vector<uint32_t>&)>& change,
                                     uint32_t shift = 0) {
    vwriter::WriterOptions options;
    options.sectorShift = 0;
    options.prefix.assign(100, 'P');
    std::vector<uint8_t> host =
        Build({vread::Data("three.txt", vread::TextData(1400, 4), &packer_),
               vread::Data("empty.txt", {}, &packer_), File("other.txt", "other")},
              options);
    Tables tables = GetTables(host, kStart);
    vformat::BlockEntry& block = tables.blocks[tables.hashes[SlotOf(tables, name)].blockIndex];
    const uint32_t sectors = vformat::SectorCountOf(block.fileSize, 512);
    std::vector<uint32_t> table = StoredTable(host, kStart + block.offset, sectors + 1);
    std::vector<uint8_t> data(host.begin() + static_cast<ptrdiff_t>(kStart + block.offset),
                              host.begin() + static_cast<ptrdiff_t>(kStart + block.offset + table.back()));
    change(table);
    for (uint32_t i = 0; i < table.size(); ++i) vformat::StoreSectorOffset(data.data(), i, table[i]);

    vformat::ArchiveHeader header = vformat::DecodeHeader(&host[kStart]);
    EXPECT_EQ(host.size(), kStart + header.archiveSize);
    block.offset = header.archiveSize + shift;
    host.insert(host.end(), data.begin(), data.end());
    header.archiveSize = static_cast<uint32_t>(host.size() - kStart);
    vformat::EncodeHeader(header, &host[kStart]);
    PutTables(host, kStart, tables);
    host.insert(host.end(), 24, 'T');  // the trailer: bytes a loose bound would read
    return host;
  }
};

TEST_F(InspectAtTheEnd, SectorsEndingAtTheArchivesEndAreReadableOnePastAreNot) {
  const std::vector<uint8_t> expected = vread::TextData(1400, 4);
  struct Case {
    const char* label;
    std::function<void(std::vector<uint32_t>&)> change;
    uint32_t reason;
    uint32_t badSector;
  };
  const Case cases[] = {
      {"ending at the end", [](std::vector<uint32_t>&) {}, VFILE_SLOT_READABLE, 0},
      {"one past the end", [](std::vector<uint32_t>& t) { t.back() += 1; },
       VFILE_SLOT_BAD_SECTOR_OFFSETS, 3},
      {"a sector ending before it starts", [](std::vector<uint32_t>& t) { t[2] = t[1] - 1; },
       VFILE_SLOT_BAD_SECTOR_OFFSETS, 1},
  };
  for (const Case& c : cases) {
    HANDLE archive = Open(Put("a.vlm", MovedToTheEnd("three.txt", c.change)));
    VFileArchiveInfo info{};
    ASSERT_TRUE(VFileInspectArchive(archive, &info));
    EXPECT_TRUE(info.trailer);
    const Seen seen = Named(archive, "three.txt", VFILE_INSPECT_SECTOR_TABLES);
    EXPECT_EQ(seen.info.reason, c.reason) << c.label;
    EXPECT_EQ(seen.info.tableState, VFILE_TABLE_READ) << c.label;
    EXPECT_EQ(seen.table.size(), 4u) << c.label;
    EXPECT_EQ(seen.info.block.offset + seen.info.dataRoom, info.archiveSize) << c.label;
    if (c.reason != VFILE_SLOT_READABLE) {
      EXPECT_EQ(seen.info.badSector, c.badSector) << c.label;
    }

    // The reader agrees: the whole file, or a read that fails.
    HANDLE file = nullptr;
    ASSERT_TRUE(VFileOpenFile(archive, "three.txt", 0, &file)) << c.label;
    const vread::ReadResult read = vread::Read(file, 1400);
    if (c.reason == VFILE_SLOT_READABLE) {
      EXPECT_TRUE(read.ok) << c.label;
      EXPECT_EQ(read.bytes, expected) << c.label;
    } else {
      EXPECT_FALSE(read.ok) << c.label;
      EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_HANDLE_EOF)) << c.label;
    }
    EXPECT_TRUE(VFileCloseFile(file));
    EXPECT_TRUE(VFileCloseArchive(archive));
  }
}

TEST_F(InspectAtTheEnd, ATableEndingAtTheArchivesEndIsReadableOnePastIsNot) {
  // An empty packed file: its table is one word, 4, where its sectors end.
  for (const uint32_t shift : {0u, 1u}) {
    HANDLE archive = Open(Put("a.vlm", MovedToTheEnd("empty.txt", [](std::vector<uint32_t>&) {},
                                                     shift)));
    const Seen seen = Named(archive, "empty.txt", VFILE_INSPECT_SECTOR_TABLES);
    HANDLE file = nullptr;
    const BOOL opened = VFileOpenFile(archive, "empty.txt", 0, &file);
    if (shift == 0) {
      EXPECT_EQ(seen.info.reason, VFILE_SLOT_READABLE);
      EXPECT_EQ(seen.info.dataRoom, 4u);
      EXPECT_EQ(seen.table, std::vector<uint32_t>{4});
      EXPECT_TRUE(opened);
      EXPECT_TRUE(VFileCloseFile(file));
    } else {
      EXPECT_EQ(seen.info.reason, VFILE_SLOT_TABLE_OUTSIDE);
      EXPECT_EQ(seen.info.dataRoom, 3u);
      EXPECT_EQ(seen.info.tableState, VFILE_TABLE_NOT_READ);
      EXPECT_TRUE(seen.table.empty());
      EXPECT_FALSE(opened);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    }
    EXPECT_TRUE(VFileCloseArchive(archive));
  }
}

TEST_F(Inspect, UnpackedDataBeyondTheArchiveIsReported) {
  std::vector<uint8_t> host = Build({File("a.txt", "abcdef")});
  Tables tables = GetTables(host, 0);
  vformat::BlockEntry& block = tables.blocks[tables.hashes[SlotOf(tables, "a.txt")].blockIndex];
  const uint32_t archiveSize = vformat::DecodeHeader(host.data()).archiveSize;
  block.offset = archiveSize - 6;  // the last six bytes: within
  PutTables(host, 0, tables);
  HANDLE archive = Open(Put("a.vlm", host));
  EXPECT_EQ(Named(archive, "a.txt", 0).info.reason, VFILE_SLOT_READABLE);
  EXPECT_TRUE(VFileCloseArchive(archive));

  block.offset = archiveSize - 5;  // one byte past
  PutTables(host, 0, tables);
  archive = Open(Put("b.vlm", host));
  const Seen seen = Named(archive, "a.txt", 0);
  EXPECT_EQ(seen.info.reason, VFILE_SLOT_DATA_OUTSIDE);
  EXPECT_EQ(seen.info.dataRoom, 5u);
  EXPECT_TRUE(VFileCloseArchive(archive));
}

BOOL Stop(void* context, const VFileSlotInfo*) {
  ++*static_cast<uint32_t*>(context);
  return FALSE;
}

BOOL CloseWhileVisited(void* context, const VFileSlotInfo*) {
  HANDLE* archive = static_cast<HANDLE*>(context);
  if (*archive != nullptr) {
    EXPECT_TRUE(VFileCloseArchive(*archive));
  }
  *archive = nullptr;
  return TRUE;
}

BOOL Never(void*, const VFileSlotInfo*) {
  ADD_FAILURE() << "a visitor ran";
  return FALSE;
}

BOOL NeverBlock(void*, const VFileBlockInfo*) {
  ADD_FAILURE() << "a visitor ran";
  return FALSE;
}

TEST_F(Inspect, ArgumentsAreCheckedFirstAndVisitsMayStopOrClose) {
  HANDLE archive = Open(Put("a.vlm", Build({File("a.txt", "abc")})));
  VFileArchiveInfo info{};
  struct Call {
    const char* label;
    std::function<BOOL(HANDLE)> run;
    bool takesPointer;  // the call has a pointer argument that is null here
  };
  const Call calls[] = {
      {"archive info", [&](HANDLE h) { return VFileInspectArchive(h, &info); }, false},
      {"slots", [](HANDLE h) { return VFileInspectSlots(h, 0, Never, nullptr); }, false},
      {"name", [](HANDLE h) { return VFileInspectName(h, "a.txt", 0, Never, nullptr); }, false},
      {"blocks", [](HANDLE h) { return VFileInspectBlocks(h, NeverBlock, nullptr); }, false},
      {"null info", [](HANDLE h) { return VFileInspectArchive(h, nullptr); }, true},
      {"null slot visitor", [](HANDLE h) { return VFileInspectSlots(h, 0, nullptr, nullptr); }, true},
      {"null name", [](HANDLE h) { return VFileInspectName(h, nullptr, 0, Never, nullptr); }, true},
      {"empty name", [](HANDLE h) { return VFileInspectName(h, "", 0, Never, nullptr); }, true},
      {"null name visitor",
       [](HANDLE h) { return VFileInspectName(h, "a.txt", 0, nullptr, nullptr); }, true},
      {"null block visitor", [](HANDLE h) { return VFileInspectBlocks(h, nullptr, nullptr); }, true},
  };
  HANDLE closed = Open(Put("b.vlm", Build({File("b.txt", "b")})));
  ASSERT_TRUE(VFileCloseArchive(closed));
  HANDLE file = nullptr;
  ASSERT_TRUE(VFileOpenFile(archive, "a.txt", 0, &file));
  int stray = 0;
  const HANDLE badHandles[] = {nullptr, closed, file, &stray};
  for (const Call& call : calls) {
    // A null pointer is refused first, whatever the handle.
    for (const HANDLE bad : badHandles) {
      SetLastError(0);
      EXPECT_FALSE(call.run(bad)) << call.label;
      EXPECT_EQ(GetLastError(), call.takesPointer ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                                                  : static_cast<DWORD>(ERROR_INVALID_HANDLE))
          << call.label;
    }
    if (call.takesPointer) {
      SetLastError(0);
      EXPECT_FALSE(call.run(archive)) << call.label;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << call.label;
    }
  }
  EXPECT_TRUE(VFileCloseFile(file));

  // A visitor that says stop is called once; the call still succeeds.
  uint32_t calledTimes = 0;
  EXPECT_TRUE(VFileInspectSlots(archive, 0, Stop, &calledTimes));
  EXPECT_EQ(calledTimes, 1u);

  // A visitor may close the archive: the visit holds the record alive to
  // its end, and the handle is refused afterwards.
  HANDLE closing = archive;
  EXPECT_TRUE(VFileInspectSlots(archive, VFILE_INSPECT_SECTOR_TABLES, CloseWhileVisited, &closing));
  EXPECT_EQ(closing, nullptr);
  EXPECT_FALSE(VFileInspectArchive(archive, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
