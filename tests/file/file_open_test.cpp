// Looking up, opening and closing files: round trips from the writer for
// each of its options, the chain rules of the hash table, the search order
// of the archive list, disk-first and raw-handle opens, reference counts.
#include <filesystem>

#include "archive_fixture.h"

namespace {

using namespace vfixture;

// Archives are built in memory, saved with Put and opened through the public calls. The tests then
// look behind the returned handles with Rec to check the block, key, sector count, sector table
// and owning archive. FileOpen adds helpers for opens that must succeed or fail. DiskFirst builds
// on it with files beside the test program, which need their own removal. The tests close their
// handles themselves, since references still held keep a host file open.
FILEREC* Rec(HANDLE file) { return FileFromHandle(file); }

// The bytes of an unpacked file as the reader finds them: deciphered sector
// by sector with the record's key when the file is enciphered.
std::vector<uint8_t> StoredBytes(const std::vector<uint8_t>& host, const FILEREC* file) {
  // The offset is used from the start of the host file, not of the archive, so the cases with a
  // prefix need no correction here.
  const vformat::BlockEntry& block = *file->block;
  std::vector<uint8_t> data(host.begin() + block.offset, host.begin() + block.offset + block.fileSize);
  if ((block.flags & vformat::BLOCK_ENCRYPTED) != 0) {
    const uint32_t sectorSize = file->archive->sectorSize;
    // The last sector is usually short, and deciphering must stop at its end. With 10000 bytes in
    // 512-byte sectors there are 20 sectors, and the last has 10000 - 19 * 512 = 272 bytes. An
    // empty file has no sectors, so the loop does not run.
    for (uint32_t i = 0; i < file->sectorCount; ++i) {
      const uint32_t length = std::min<uint32_t>(sectorSize, block.fileSize - i * sectorSize);
      // Each sector is deciphered on its own with a key made from the file's key and the sector's
      // index, so one call over the whole file would not give the same bytes.
      DecipherBlock(data.data() + static_cast<size_t>(i) * sectorSize, length,
                    vformat::SectorKey(file->key, i));
    }
  }
  return data;
}

class FileOpen : public ArchiveTest {
 protected:
  // A failed open is recorded but does not stop the test, so a caller that goes on to use the
  // record relies on success. The caller owns the handle: VFileCloseFile for an ordinary open,
  // CloseHandle for one with OPEN_RAW_HANDLE.
  HANDLE OpenFile(HANDLE archive, const char* name, uint32_t flags = 0) {
    HANDLE file = nullptr;
    EXPECT_TRUE(VFileOpenFile(archive, name, flags, &file)) << name << " " << GetLastError();
    return file;
  }
  // The handle starts as 1, neither null nor a real handle, so a null afterwards proves that the
  // failing call cleared it.
  void ExpectNotOpened(HANDLE archive, const char* name, uint32_t flags, DWORD code) {
    HANDLE file = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(VFileOpenFile(archive, name, flags, &file)) << name;
    EXPECT_EQ(GetLastError(), code) << name;
    // A raw open that ends in ERROR_FILE_NOT_FOUND may leave INVALID_HANDLE_VALUE instead of null,
    // as RawHandleWhenTheHostFileCannotBeOpenedAgain expects, so the null check is left out for
    // that pair.
    if (code != ERROR_FILE_NOT_FOUND || (flags & OPEN_RAW_HANDLE) == 0) {
      EXPECT_EQ(file, nullptr) << name;
    }
  }
};

TEST_F(FileOpen, RoundTripsForEveryWriterOption) {
  std::string big(10000, '\0');
  // i * 31 alone repeats every 256 bytes, which would make all 512-byte sectors equal. The slow i
  // / 97 term makes them differ, so swapped sectors or a wrong sector key show up in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 97);
  struct Case {
    const char* label;
    uint32_t shift;
    uint32_t hashCount;
    size_t prefix;
    uint32_t trailer;
    bool encrypt;
    bool fixKey;
  };
  // The shift gives a sector size of 512 << shift, so the 10000-byte file takes 20 sectors at
  // shift 0, 3 at shift 3 and 1 at shift 7. The prefix of 4000 is no multiple of 512, so that
  // archive starts at 4096, while 89600 is 175 * 512 and needs no padding.
  const Case cases[] = {
      {"plain", 3, 0, 0, 0, false, false},
      {"512-byte sectors", 0, 0, 0, 0, false, false},
      {"64 KiB sectors", 7, 0, 0, 0, false, false},
      {"large table", 3, 1000, 0, 0, false, false},
      {"full table", 3, 4, 0, 0, false, false},
      {"enciphered", 0, 0, 0, 0, true, false},
      {"fixed key", 0, 0, 0, 0, true, true},
      {"fixed key after a prefix", 1, 0, 4000, 24, true, true},
      {"after a prefix with a trailer", 3, 0, 89600, 24, false, false},
  };
  for (const Case& c : cases) {
    vwriter::WriterOptions options;
    options.sectorShift = c.shift;
    options.hashTableCount = c.hashCount;
    options.prefix.assign(c.prefix, 'P');
    options.trailingBytes = c.trailer;
    std::vector<vwriter::ArchiveFile> files = {File("data\\big.bin", big), File("small.txt", "abc"),
                                               File("empty", "")};
    for (auto& file : files) {
      file.options.encrypt = c.encrypt;
      file.options.fixKey = c.fixKey;
    }
    const std::vector<uint8_t> host = Build(files, options);
    HANDLE archive = Open(Put("a.vlm", host));
    ASSERT_NE(archive, nullptr) << c.label;
    for (const auto& expected : files) {
      HANDLE file = OpenFile(archive, expected.name.c_str());
      ASSERT_NE(file, nullptr) << c.label << " " << expected.name;
      // Starting at 77 shows that the call writes the high half, even when it is 0.
      uint32_t high = 77;
      EXPECT_EQ(VFileGetFileSize(file, &high), expected.data.size()) << c.label;
      EXPECT_EQ(high, 0u);
      EXPECT_EQ(StoredBytes(host, Rec(file)), expected.data) << c.label << " " << expected.name;
      const uint32_t sectorSize = 512u << c.shift;
      // The count is rounded up: 10000 bytes in 4096-byte sectors give (10000 + 4095) / 4096 = 3,
      // and the empty file gives 0.
      EXPECT_EQ(Rec(file)->sectorCount, (expected.data.size() + sectorSize - 1) / sectorSize);
      // Sectors of an unpacked file all have full length but the last, so their places follow from
      // the index and no offset table is needed.
      EXPECT_EQ(Rec(file)->sectorTable, nullptr);
      EXPECT_EQ(Rec(file)->position, 0u);
      EXPECT_TRUE(VFileCloseFile(file));
    }
    EXPECT_TRUE(VFileCloseArchive(archive));
  }
}

TEST_F(FileOpen, NamesAreFoundWithoutRegardToLetterCase) {
  HANDLE archive = Open(Put("a.vlm", Build({File("Data\\Hero.Wav", "w")})));
  for (const char* name : {"Data\\Hero.Wav", "DATA\\HERO.WAV", "data\\hero.wav"}) {
    HANDLE file = OpenFile(archive, name);
    EXPECT_STREQ(Rec(file)->fileName, name);  // the name as the caller gave it
    VFileCloseFile(file);
  }
  // Only letter case is folded. A forward slash does not stand for the backslash, and the folder
  // is part of the name, so the base name alone finds nothing.
  ExpectNotOpened(archive, "Data/Hero.Wav", 0, ERROR_FILE_NOT_FOUND);
  ExpectNotOpened(archive, "Hero.Wav", 0, ERROR_FILE_NOT_FOUND);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, KeyComesFromTheBaseName) {
  vwriter::WriterOptions options;
  std::vector<vwriter::ArchiveFile> files = {File("data\\x.txt", "in a folder"), File("x.txt", "top")};
  for (auto& file : files) file.options.encrypt = true;
  const std::vector<uint8_t> host = Build(files, options);
  HANDLE archive = Open(Put("a.vlm", host));
  HANDLE inFolder = OpenFile(archive, "data\\x.txt");
  HANDLE top = OpenFile(archive, "x.txt");
  // The folder does not enter the key, so both files share one. The lookup still uses the whole
  // name, which is why the blocks differ.
  EXPECT_EQ(Rec(inFolder)->key, Rec(top)->key);
  EXPECT_NE(Rec(inFolder)->block, Rec(top)->block);
  EXPECT_EQ(StoredBytes(host, Rec(inFolder)), Bytes("in a folder"));
  EXPECT_EQ(StoredBytes(host, Rec(top)), Bytes("top"));
  VFileCloseFile(inFolder);
  VFileCloseFile(top);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, PackedFilesGetASectorTableBuffer) {
  vwriter::SectorPacker never;
  never.method = vformat::BLOCK_IMPLODE;
  // This packer refuses every sector, so the data stays stored while the file is still marked as
  // packed. That is enough to test the open without a real encoder. The files hold only a pointer
  // to it, so it must live until Build returns.
  never.pack = [](const uint8_t*, size_t, std::vector<uint8_t>&) { return false; };
  std::vector<vwriter::ArchiveFile> files = {File("p", std::string(9000, 'p')), File("e", "")};
  for (auto& file : files) file.options.packer = &never;
  HANDLE archive = Open(Put("a.vlm", Build(files)));
  HANDLE p = OpenFile(archive, "p");
  // 9000 bytes make two full sectors of 4096 and one of 808.
  EXPECT_EQ(Rec(p)->sectorCount, 3u);
  EXPECT_NE(Rec(p)->sectorTable, nullptr);
  // The open only provides the buffer; the offsets are not read from the archive yet.
  EXPECT_FALSE(Rec(p)->sectorTableLoaded);
  HANDLE e = OpenFile(archive, "e");
  EXPECT_EQ(Rec(e)->sectorCount, 0u);
  // The buffer depends on the file being packed, not on its having sectors.
  EXPECT_NE(Rec(e)->sectorTable, nullptr);
  // Packed files have no raw form.
  ExpectNotOpened(archive, "p", OPEN_RAW_HANDLE, ERROR_FILE_INVALID);
  VFileCloseFile(p);
  VFileCloseFile(e);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, ChainRulesOfTheHashTable) {
  // Hand-made tables of 4 slots; every entry of the name lives on the
  // chain that starts at its home slot.
  const char* name = "chain.txt";
  // The mask works as a remainder because the table has 4 slots, a power of two.
  const uint32_t home = HashName(name, 0) & 3;
  const uint32_t a = HashName(name, 1), b = HashName(name, 2);
  const vformat::HashEntry empty{0, 0, 0, vformat::HASH_EMPTY};
  // The deleted entry keeps the name's own check values, so a search that compares them without
  // looking at the deleted mark would wrongly stop here.
  const vformat::HashEntry deleted{a, b, 0, vformat::HASH_DELETED};
  const vformat::HashEntry other{1, 2, 0, 0};
  const vformat::HashEntry match{a, b, 0, 0};
  const vformat::HashEntry variant1{a, b, 1, 0};
  // The chains are written relative to the home slot, so the cases do not depend on where the name
  // happens to hash. The two full tables have no empty slot to end the search, so it must stop by
  // itself after one cycle.
  const struct {
    const char* label;
    std::vector<vformat::HashEntry> chain;  // from the home slot on
    uint32_t found;                         // steps from home, or kNoSlot
  } cases[] = {
      {"at home", {match, empty, empty, empty}, 0},
      {"behind a deleted slot", {deleted, match, empty, empty}, 1},
      {"behind others", {other, deleted, other, match}, 3},
      {"empty slot ends the chain", {other, empty, match, empty}, kNoSlot},
      {"full table, one cycle", {other, other, other, other}, kNoSlot},
      {"full of deleted slots", {deleted, deleted, deleted, deleted}, kNoSlot},
      {"variant 1 is not found", {variant1, empty, empty, empty}, kNoSlot},
      {"variant 1 passed for variant 0", {variant1, match, empty, empty}, 1},
  };
  for (const auto& c : cases) {
    vformat::ArchiveHeader header{};
    header.hashTableCount = 4;
    vformat::HashEntry table[4];
    // The chain wraps round the table's end: with home 3, chain[0] goes to slot 3 and chain[1] to
    // slot 0.
    for (uint32_t i = 0; i < 4; ++i) table[(home + i) & 3] = c.chain[i];
    // Only the header and the hash table are set, so the search may rely on no other field of the
    // record.
    ARCHIVEREC archive{};
    archive.header = &header;
    archive.hashTable = table;
    // kNoSlot must bypass the mask, which would turn it into a valid slot number. A real result
    // wraps like the chain: home 3 and one step give slot 0.
    const uint32_t expected = c.found == kNoSlot ? kNoSlot : (home + c.found) & 3;
    EXPECT_EQ(FindHashEntry(&archive, name), expected) << c.label;
  }
}

TEST_F(FileOpen, DeletedSlotsAndVariantsFromTheWriter) {
  vwriter::WriterOptions options;
  options.deletedNames = {"a.txt", "b.txt"};
  vwriter::ArchiveFile onlyVariant = File("v.txt", "variant one");
  onlyVariant.options.variant = 1;
  vwriter::ArchiveFile variantOfA = File("a.txt", "a1");
  variantOfA.options.variant = 1;
  HANDLE archive = Open(Put("a.vlm", Build({variantOfA, File("a.txt", "a0"), onlyVariant}, options)));
  HANDLE a = OpenFile(archive, "a.txt");
  EXPECT_EQ(VFileGetFileSize(a, nullptr), 2u);
  EXPECT_EQ(Rec(a)->block->fileSize, 2u);
  VFileCloseFile(a);
  // v.txt is in the archive, but only as variant 1, which the lookup does not accept. b.txt has
  // only a deleted slot.
  ExpectNotOpened(archive, "v.txt", 0, ERROR_FILE_NOT_FOUND);
  ExpectNotOpened(archive, "b.txt", 0, ERROR_FILE_NOT_FOUND);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, EntriesThatHoldNoFile) {
  vwriter::ArchiveFile absent = File("absent.txt", "x");
  // The name keeps its hash entry, but the block does not count as a file. The lookup therefore
  // succeeds and the open fails with ERROR_FILE_INVALID, not ERROR_FILE_NOT_FOUND.
  absent.options.exists = false;
  std::vector<uint8_t> host = Build({absent, File("index.txt", "y")});
  // Point the entry of index.txt past the end of the block table.
  Tables tables = GetTables(host, 0);
  for (auto& entry : tables.hashes) {
    // Block 1 belongs to index.txt, the second file given to Build. The table's size is the
    // smallest index out of range, so this tests the exact bound.
    if (entry.blockIndex == 1) entry.blockIndex = static_cast<uint32_t>(tables.blocks.size());
  }
  PutTables(host, 0, tables);
  HANDLE archive = Open(Put("a.vlm", host));
  ExpectNotOpened(archive, "absent.txt", 0, ERROR_FILE_INVALID);
  // The search through the archive list gives the same answer: an entry without a usable file is
  // an error, not a miss.
  ExpectNotOpened(nullptr, "absent.txt", 0, ERROR_FILE_INVALID);
  ExpectNotOpened(archive, "index.txt", 0, ERROR_FILE_INVALID);
  ExpectNotOpened(archive, "index.txt", OPEN_RAW_HANDLE, ERROR_FILE_INVALID);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, PackedFileWhoseSectorTableLeavesTheArchive) {
  vwriter::SectorPacker never;
  never.method = vformat::BLOCK_COMPRESS;
  never.pack = [](const uint8_t*, size_t, std::vector<uint8_t>&) { return false; };
  vwriter::ArchiveFile packed = File("p", "data");
  packed.options.packer = &never;
  std::vector<uint8_t> host = Build({packed});
  Tables tables = GetTables(host, 0);
  // The table would take 4 * (2^20 + 1) = 4194308 bytes, far more than this small archive holds.
  // The size also tests the rounding: adding 4095 to it in 32 bits would wrap to 4094 and give 0
  // sectors.
  tables.blocks[0].fileSize = 0xFFFFFFFFu;  // a table of 2^20 + 1 words
  PutTables(host, 0, tables);
  HANDLE archive = Open(Put("a.vlm", host));
  ExpectNotOpened(archive, "p", 0, ERROR_FILE_INVALID);
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, SearchOrderOfTheArchiveList) {
  vwriter::ArchiveFile shadow = File("shared.txt", "high");
  shadow.options.exists = false;
  // The contents differ in length, 3 bytes here and 5 in high.vlm, so the file size tells which
  // archive answered.
  const std::string low = Put("low.vlm", Build({File("shared.txt", "low"), File("only-low.txt", "l")}));
  const std::string high = Put("high.vlm", Build({File("shared.txt", "high!")}));
  const std::string broken = Put("broken.vlm", Build({shadow}));

  ExpectNotOpened(nullptr, "shared.txt", 0, ERROR_FILE_NOT_FOUND);  // nothing open

  // The second argument is the priority. The archive with 5 is searched before the one with 0.
  HANDLE lowArchive = Open(low, 0);
  HANDLE highArchive = Open(high, 5);
  HANDLE file = OpenFile(nullptr, "shared.txt");
  EXPECT_EQ(VFileGetFileSize(file, nullptr), 5u);
  EXPECT_EQ(Rec(file)->archive, ArchiveFromHandle(highArchive));
  VFileCloseFile(file);
  // high.vlm does not have this name, so the search goes on to the archive of lower priority.
  file = OpenFile(nullptr, "only-low.txt");
  EXPECT_EQ(Rec(file)->archive, ArchiveFromHandle(lowArchive));
  VFileCloseFile(file);

  // At equal priority the later open wins; its 1006 is final.
  HANDLE brokenArchive = Open(broken, 5);
  ExpectNotOpened(nullptr, "shared.txt", 0, ERROR_FILE_INVALID);
  // Naming an archive limits the search to it, so the broken entry does not get in the way.
  file = OpenFile(lowArchive, "shared.txt");
  EXPECT_EQ(VFileGetFileSize(file, nullptr), 3u);
  VFileCloseFile(file);

  VFileCloseArchive(brokenArchive);
  VFileCloseArchive(highArchive);
  // With the two archives of higher priority closed, the same name falls back to low.vlm.
  file = OpenFile(nullptr, "shared.txt");
  EXPECT_EQ(VFileGetFileSize(file, nullptr), 3u);
  VFileCloseFile(file);
  VFileCloseArchive(lowArchive);
  ExpectNotOpened(nullptr, "shared.txt", 0, ERROR_FILE_NOT_FOUND);
}

TEST_F(FileOpen, ArgumentsAndHandles) {
  const std::string path = Put("a.vlm", Build({File("x.txt", "x")}));
  HANDLE archive = Open(path);
  // As in ExpectNotOpened, the value 1 shows that even a call refused for its arguments sets the
  // handle to null.
  HANDLE file = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(VFileOpenFile(archive, nullptr, 0, &file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(file, nullptr);
  file = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(VFileOpenFile(archive, "", 0, &file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(VFileOpenFile(archive, "x.txt", 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  file = OpenFile(archive, "x.txt");
  // A file handle is no archive handle, and the other way round.
  HANDLE other = nullptr;
  // Both kinds share the type HANDLE, so the compiler cannot catch a mix-up and the calls must
  // tell them apart at run time.
  EXPECT_FALSE(VFileOpenFile(file, "x.txt", 0, &other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(VFileCloseFile(archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(VFileCloseFile(file));
  EXPECT_FALSE(VFileCloseFile(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(VFileGetFileSize(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  VFileCloseArchive(archive);
}

TEST_F(FileOpen, ReferenceCountsAndLifetimes) {
  const std::string path = Put("a.vlm", Build({File("x.txt", "x"), File("y.txt", "yy")}));
  HANDLE archive = Open(path);
  ARCHIVEREC* record = ArchiveFromHandle(archive);
  HANDLE first = OpenFile(archive, "x.txt");
  HANDLE second = OpenFile(archive, "x.txt");  // the same file twice: two records
  HANDLE third = OpenFile(archive, "y.txt");
  EXPECT_NE(first, second);
  EXPECT_EQ(Rec(first)->block, Rec(second)->block);
  // One reference is the archive's own open and three come from the open files.
  EXPECT_EQ(record->refCount, 4);
  // Newest first in the open-file list.
  EXPECT_EQ(gOpenFileList.terminator.next, third);

  // Closing the archive takes it out of the list; the files keep it alive.
  record->cacheOwner = Rec(third);
  // This gives up only the archive's own reference, 4 to 3. The record pointer stays valid for the
  // checks below because the three files still hold it.
  EXPECT_TRUE(VFileCloseArchive(archive));
  EXPECT_EQ(ArchiveCount(), 0u);
  ExpectNotOpened(nullptr, "x.txt", 0, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(record->refCount, 3);
  EXPECT_EQ(VFileGetFileSize(third, nullptr), 2u);
  uint8_t byte = 0;
  uint32_t got = 0;
  LONG high = 0;
  // Reading through the archive's own host handle shows that it is still open. x.txt is neither
  // packed nor enciphered, so its first stored byte is the plain one. Because a high half is
  // passed, the low half of the offset is not taken as signed.
  SetFilePointer(record->handle, static_cast<LONG>(Rec(first)->block->offset), &high, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(record->handle, &byte, 1, reinterpret_cast<DWORD*>(&got), nullptr));
  EXPECT_EQ(byte, 'x');

  // Destroying any file record of the archive empties its sector cache.
  EXPECT_TRUE(VFileCloseFile(first));
  // The cache was marked as belonging to the third file, yet closing the first empties it, so the
  // owner does not matter.
  EXPECT_EQ(record->cacheOwner, nullptr);
  EXPECT_TRUE(VFileCloseFile(second));
  // One reference is left after two files have closed. Closing the third file releases the host
  // file, and the same delete then succeeds.
  EXPECT_FALSE(DeleteFileA(path.c_str()));  // the host file is still open
  EXPECT_TRUE(VFileCloseFile(third));       // the last reference
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(VFileCloseFile(third));
}

// Files put in the program's folder lie outside the fixture's own folder, so this class keeps
// their paths and removes them itself.
class DiskFirst : public FileOpen {
 protected:
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that is already gone does not stop
    // the removal of the others.
    for (const std::string& path : programFiles_) std::filesystem::remove(path, ignored);
    FileOpen::TearDown();
  }
  // Writes a file into the program's folder; returns its name there.
  void PutInProgramFolder(const std::string& name, const std::string& text) {
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string folder(module, length);
    // Keeps the last backslash, so a name can be appended directly: C:\t\test.exe becomes C:\t\.
    folder = folder.substr(0, folder.rfind('\\') + 1);
    // A path without a drive letter gets forward slashes before it is used to write the file. This
    // must come after the cut above, which looks for a backslash.
    if (folder.size() < 2 || folder[1] != ':') {
      for (char& c : folder) {
        if (c == '\\') c = '/';
      }
    }
    // The path is noted before the file is written, so TearDown also covers a file that was only
    // partly saved.
    programFiles_.push_back(folder + name);
    Save(folder + name, Bytes(text));
  }
  std::vector<std::string> programFiles_;
};

TEST_F(DiskFirst, DiskFilesBeforeTheArchives) {
  const std::vector<uint8_t> host = Build({File("disk-first-test.txt", "from the archive"),
                                           File("raw.txt", "raw bytes here")});
  HANDLE archive = Open(Put("a.vlm", host));
  // The archive holds 16 bytes under this name and the disk file 4, so the size shows which was
  // opened.
  PutInProgramFolder("disk-first-test.txt", "disk");
  const std::string absolute = Put("absolute.txt", Bytes("absolute file"));

  // A relative name is looked for in the program's folder only.
  HANDLE file = OpenFile(nullptr, "disk-first-test.txt", OPEN_DISK_FIRST);
  // A record for a disk file has a host handle of its own and no archive, so closing it affects no
  // archive's reference count.
  EXPECT_NE(Rec(file)->handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Rec(file)->archive, nullptr);
  uint32_t high = 77;
  EXPECT_EQ(VFileGetFileSize(file, &high), 4u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(VFileCloseFile(file));

  // An absolute name is opened as it is.
  file = OpenFile(archive, absolute.c_str(), OPEN_DISK_FIRST);
  // The disk is tried first even though an archive is named in the call.
  EXPECT_EQ(VFileGetFileSize(file, nullptr), 13u);
  VFileCloseFile(file);

  // No such disk file: the archive's file.
  file = OpenFile(archive, "raw.txt", OPEN_DISK_FIRST);
  EXPECT_EQ(Rec(file)->archive, ArchiveFromHandle(archive));
  VFileCloseFile(file);

  // With a raw handle: the disk file's own handle, or one on the host file
  // standing at the file's bytes.
  HANDLE raw = OpenFile(nullptr, "disk-first-test.txt", OPEN_DISK_FIRST | OPEN_RAW_HANDLE);
  char text[32] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(raw, text, sizeof text, &got, nullptr));
  EXPECT_EQ(std::string(text, got), "disk");
  CloseHandle(raw);
  raw = OpenFile(nullptr, "raw.txt", OPEN_RAW_HANDLE);
  // Exactly the file's 14 bytes are asked for, because this handle is on the whole archive and a
  // longer read would run on into the bytes that follow. The disk file above ends by itself.
  EXPECT_TRUE(ReadFile(raw, text, 14, &got, nullptr));
  EXPECT_EQ(std::string(text, got), "raw bytes here");
  CloseHandle(raw);
  // A raw open leaves no file record behind, so only the archive's own reference remains.
  EXPECT_EQ(ArchiveFromHandle(archive)->refCount, 1);

  // A name that names no archive's file fails with 2 after a missed disk try.
  ExpectNotOpened(nullptr, "nowhere.txt", OPEN_DISK_FIRST, ERROR_FILE_NOT_FOUND);
  VFileCloseArchive(archive);
}

TEST_F(DiskFirst, RawHandleWhenTheHostFileCannotBeOpenedAgain) {
  // Opened by a relative name, the host file is out of reach once the
  // working folder changes.
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it has to be put back for the tests that
  // follow.
  std::filesystem::current_path(folder_.path());
  Put("relative.vlm", Build({File("x.txt", "x")}));
  HANDLE archive = Open("relative.vlm");
  vtest::TempDir elsewhere;
  std::filesystem::current_path(elsewhere.path());
  HANDLE raw = nullptr;
  // A raw open needs a second handle on the host file, opened by the archive's relative path. The
  // handle the archive already holds does not help here.
  EXPECT_FALSE(VFileOpenFile(archive, "x.txt", OPEN_RAW_HANDLE, &raw));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(raw, INVALID_HANDLE_VALUE);
  // Restored before elsewhere is destroyed, so its folder is no longer the working folder when it
  // is removed.
  std::filesystem::current_path(saved);
  VFileCloseArchive(archive);
}

}  // namespace

// A size of 0 is told from a failure by the last error: 0 after a success.
TEST_F(DiskFirst, AnEmptyFileHasSizeZeroWithNoError) {
  HANDLE archive = Open(Put("a.vlm", Build({File("empty", ""), File("full", "abc")})));
  const std::string emptyDisk = Put("empty-disk.txt", Bytes(""));
  struct Case {
    const char* label;
    HANDLE archive;
    std::string name;
    uint32_t flags;
  } cases[] = {{"empty file in an archive", archive, "empty", 0},
               {"empty disk file", archive, emptyDisk, OPEN_DISK_FIRST}};
  for (const Case& c : cases) {
    HANDLE file = OpenFile(c.archive, c.name.c_str(), c.flags);
    ASSERT_NE(file, nullptr) << c.label;
    // Set after the open and just before the call, so the NO_ERROR below can only come from
    // VFileGetFileSize itself.
    SetLastError(12345);
    uint32_t high = 77;
    EXPECT_EQ(VFileGetFileSize(file, &high), 0u) << c.label;
    EXPECT_EQ(high, 0u) << c.label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR)) << c.label;
    VFileCloseFile(file);
  }
  SetLastError(12345);
  // The returned size is 0 here as well, and only the last error tells this failure from an empty
  // file.
  EXPECT_EQ(VFileGetFileSize(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  VFileCloseArchive(archive);
}
