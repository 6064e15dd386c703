// VFileReadFile's edge cases: arguments, the end of the file, the read
// buffer and the one-sector cache (counted in system reads), OVERLAPPED
// records, disk files, sectors stored in packed files, the plain tail of
// enciphered sectors, and damaged sector data: tables that decrease or point
// outside the archive, unknown methods, streams that unpack to too much, and
// the fatal ends (a multi-method sector that fails, a disk file that ends
// early) in child processes.
#include <algorithm>

#include "file/read_at.h"
#include "read_fixture.h"

namespace {

using namespace vfixture;
using vread::Data;
using vread::Read;
using vread::ReadResult;

// Typed as DWORD, like GetLastError's result, so the equality checks compare two values of the
// same type.
const DWORD kEof = ERROR_HANDLE_EOF;

// Holds an archive as bytes in host_ and as an open handle in archive_. Edits through SetBlock,
// SetTableWord and PadSectors change host_ alone; the reader sees them after Reopen has written
// the bytes to disk. Damage tests therefore follow the order Make, edit, Reopen, OpenFile.
class FileRead : public ArchiveTest {
 protected:
  // The archive is closed before the base class cleans up. archive_ may be null here: a test that
  // hands its archive to a child process closes it itself.
  void TearDown() override {
    if (archive_ != nullptr) VFileCloseArchive(archive_);
    ArchiveTest::TearDown();
  }
  // Writes host_ (built from the files) as the archive and opens it.
  void Make(const std::vector<vwriter::ArchiveFile>& files, const vwriter::WriterOptions& options = {}) {
    host_ = Build(files, options);
    Reopen();
  }
  // Opens host_ again, as it now is.
  void Reopen() {
    // The old archive is closed before its file is written anew under the same name. Callers close
    // their file handles first, since those belong to the archive that goes away here.
    if (archive_ != nullptr) VFileCloseArchive(archive_);
    path_ = Put("a.vlm", host_);
    archive_ = Open(path_);
  }
  // With flags the search gets a null archive, because the caller then names a file on disk by its
  // path. A failed open is reported but does not stop the test, as a fatal assertion cannot be
  // used in a function that returns a value; the result may then be null.
  HANDLE OpenFile(const char* name, uint32_t flags = 0) {
    HANDLE file = nullptr;
    EXPECT_TRUE(VFileOpenFile(flags == 0 ? archive_ : nullptr, name, flags, &file))
        << name << " " << GetLastError();
    return file;
  }
  // The deciphered block entry of the n-th file written, and its host offset
  // (the archive lies at 0).
  vformat::BlockEntry Block(size_t n) const { return GetTables(host_, 0).blocks[n]; }
  // Takes the tables out of host_, replaces one entry and puts them all back. Neither the file's
  // data nor its place in host_ changes, so an entry can be made to contradict the data.
  void SetBlock(size_t n, const vformat::BlockEntry& block) {
    Tables tables = GetTables(host_, 0);
    tables.blocks[n] = block;
    PutTables(host_, 0, tables);
  }
  // Word i of the (plain) sector offset table of the n-th file.
  uint32_t TableWord(size_t n, uint32_t i) const {
    // Offsets count from the start of the file's data, so word i + 1 minus word i is the stored
    // size of sector i. The word is read without deciphering, which makes this useless for an
    // enciphered file.
    return vformat::LoadSectorOffset(&host_[Block(n).offset], i);
  }
  // Changes the one word and moves no data: raising the end of a sector makes it claim bytes that
  // belong to whatever lies behind it.
  void SetTableWord(size_t n, uint32_t i, uint32_t value) {
    vformat::StoreSectorOffset(&host_[Block(n).offset], i, value);
  }

  // Rewrites host_, an archive at 0 whose only file is the packed `file`,
  // with pads[i] bytes of padding behind sector i: a padded sector holds the
  // file's own bytes of that sector, then the padding, and is enciphered over
  // its new stored size when the file is. What follows the file's data moves
  // up, and the header says so.
  void PadSectors(const vwriter::ArchiveFile& file, const std::vector<uint32_t>& pads) {
    const vformat::BlockEntry block = Block(0);
    const uint32_t sectorSize =
        vformat::SectorSizeOf(vformat::Load16(&host_[vformat::kHeaderSectorShift]));
    const uint32_t count = vformat::SectorCountOf(block.fileSize, sectorSize);
    const bool enciphered = (block.flags & vformat::BLOCK_ENCRYPTED) != 0;
    // The key depends on the name, the flags, the offset and the unpacked size. Padding changes
    // none of these, so the same key serves to decipher the old data and to encipher the new.
    const uint32_t key = FileKey(file.name.c_str(), block.flags, block.offset, block.fileSize);
    // A copy, with one entry more than there are sectors: entry count is the end of the last
    // sector. It keeps the old offsets until the loop below has fetched all the sectors.
    std::vector<uint8_t> table(&host_[block.offset],
                               &host_[block.offset] + vformat::SectorTableBytes(count));
    const uint32_t tableKey = vformat::SectorTableKey(key);
    if (enciphered) DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), tableKey);
    std::vector<uint8_t> sectors;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < count; ++i) {
      // Offsets include the table itself, so the first sector starts right behind it, at
      // table.size().
      starts.push_back(static_cast<uint32_t>(table.size() + sectors.size()));
      const uint32_t begin = vformat::LoadSectorOffset(table.data(), i);
      const uint32_t end = vformat::LoadSectorOffset(table.data(), i + 1);
      std::vector<uint8_t> sector(&host_[block.offset + begin], &host_[block.offset + end]);
      const uint32_t sectorKey = vformat::SectorKey(key, i);
      // An unpadded sector is deciphered here and enciphered again below with the same key and
      // size, which gives back its old bytes. A padded one is replaced in between.
      if (enciphered) DecipherBlock(sector.data(), static_cast<uint32_t>(sector.size()), sectorKey);
      // Sectors beyond the end of pads count as unpadded.
      if (i < pads.size() && pads[i] != 0) {
        const size_t at = static_cast<size_t>(i) * sectorSize;
        // The unpacked bytes take the place of the packed ones. The minimum cuts the last sector
        // short: with 1637 bytes in sectors of 512, sector 3 takes bytes 1536 to 1636, 101 in all.
        sector.assign(file.data.begin() + at,
                      file.data.begin() + std::min<size_t>(at + sectorSize, file.data.size()));
        // The filler differs from sector to sector, so padding that reached a reader would show up
        // as wrong data and tell which sector it came from.
        sector.insert(sector.end(), pads[i], static_cast<uint8_t>(0xA0 + i));
      }
      if (enciphered) EncipherBlock(sector.data(), static_cast<uint32_t>(sector.size()), sectorKey);
      sectors.insert(sectors.end(), sector.begin(), sector.end());
    }
    starts.push_back(static_cast<uint32_t>(table.size() + sectors.size()));
    // Must be taken before the next line overwrites the table: it is where the old data ended, and
    // so where the rest of the archive begins.
    const uint32_t oldLength = vformat::LoadSectorOffset(table.data(), count);
    for (uint32_t i = 0; i <= count; ++i) vformat::StoreSectorOffset(table.data(), i, starts[i]);
    if (enciphered) EncipherBlock(table.data(), static_cast<uint32_t>(table.size()), tableKey);

    std::vector<uint8_t> host(host_.begin(), host_.begin() + block.offset);
    host.insert(host.end(), table.begin(), table.end());
    host.insert(host.end(), sectors.begin(), sectors.end());
    host.insert(host.end(), host_.begin() + block.offset + oldLength, host_.end());
    // This can exceed the sum of the pads, since a padded sector also loses its packing. A sector
    // packed to 300 bytes and padded by 1 goes from 300 to 513, a growth of 213.
    const uint32_t growth = starts[count] - oldLength;
    // Both tables lie behind the file's data, so their offsets grow by the same amount as the
    // archive. The file's own offset stays, because nothing in front of it moved.
    for (uint32_t field : {vformat::kHeaderArchiveSize, vformat::kHeaderHashTableOffset,
                           vformat::kHeaderBlockTableOffset}) {
      vformat::Store32(&host[field], vformat::Load32(&host[field]) + growth);
    }
    host_ = host;
  }

  // The archive's bytes as last built or edited. They match the file on disk only after Reopen.
  std::vector<uint8_t> host_;
  // Set by Reopen; child processes get it as an argument, and the corrupt data report is searched
  // for it.
  std::string path_;
  // Null while no archive is open; TearDown and Reopen test for that before they close it.
  HANDLE archive_ = nullptr;
};

// Sectors hold 512 << shift bytes: 512 for shift 0, 4096 for 3 and 65536 for 7.
vwriter::WriterOptions Shift(uint32_t shift) {
  vwriter::WriterOptions options;
  options.sectorShift = shift;
  return options;
}

TEST_F(FileRead, ArgumentsComeFirstAndAnEmptyReadSucceeds) {
  Make({File("a", "abc")});
  HANDLE file = OpenFile("a");
  uint8_t byte = 0;
  // A value no result here can have, so that the checks for 0 prove the count was written.
  uint32_t count = 5;
  EXPECT_TRUE(VFileReadFile(file, &byte, 0, &count, nullptr));
  EXPECT_EQ(count, 0u);
  // A null buffer is refused even when no bytes are asked for, although the same empty read with a
  // real buffer succeeds above.
  for (uint32_t toRead : {0u, 3u}) {
    count = 5;
    EXPECT_FALSE(VFileReadFile(file, nullptr, toRead, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(FileFromHandle(file)->position, 0u);
  // An archive's handle is a live handle of the wrong kind, and must be refused just like null.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), archive_}) {
    EXPECT_FALSE(VFileReadFile(bad, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  VFileCloseFile(file);
}

TEST_F(FileRead, ReadsAtPastAndAcrossTheEnd) {
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  const std::vector<uint8_t> data = vread::TextData(1000, 3);
  Make({Data("stored", data), Data("packed", data, &implode, true)}, Shift(0));
  for (const char* name : {"stored", "packed"}) {
    HANDLE file = OpenFile(name);
    // Leaves the position 10 bytes before the end, inside the second sector of 512.
    ASSERT_TRUE(Read(file, 990).ok);
    // A read across the end delivers what there is and still reports failure: 10 of the 20 bytes,
    // with the end-of-file error. Callers must look at the count as well as the result.
    ReadResult across = Read(file, 20);
    EXPECT_FALSE(across.ok);
    EXPECT_EQ(across.error, kEof);
    EXPECT_EQ(across.count, 10u);
    EXPECT_TRUE(std::equal(across.bytes.begin(), across.bytes.end(), data.begin() + 990)) << name;
    EXPECT_EQ(FileFromHandle(file)->position, 1000u);
    ReadResult at = Read(file, 1);
    EXPECT_FALSE(at.ok);
    EXPECT_EQ(at.error, kEof);
    EXPECT_EQ(at.count, 0u);
    EXPECT_EQ(FileFromHandle(file)->position, 1000u);
    // The end itself, a place beyond it and one near the top of the 32-bit range: all give the
    // same error and no bytes.
    for (uint32_t offset : {1000u, 5000u, 0xFFFFFFF0u}) {
      ReadResult past = Read(file, 8, &offset);
      EXPECT_FALSE(past.ok) << name << " " << offset;
      EXPECT_EQ(past.error, kEof);
      EXPECT_EQ(past.count, 0u);
    }
    VFileCloseFile(file);
  }
}

TEST_F(FileRead, ByteByByteReadingLoadsEachSectorOnce) {
  const vwriter::SectorPacker multi = vwriter::MultiMethodPacker(VCOMP_HUFFMAN | VCOMP_IMPLODE);
  for (uint32_t shift : {0u, 3u, 7u}) {
    const uint32_t sectorSize = 512u << shift;
    // Three whole sectors and 100 bytes more, so each file has four sectors and the last is short.
    const std::vector<uint8_t> data = vread::TextData(3 * sectorSize + 100, shift);
    Make({Data("stored", data), Data("enciphered", data, nullptr, true),
          Data("packed", data, &multi), Data("packed-enciphered", data, &multi, true)},
         Shift(shift));
    for (const char* name : {"stored", "enciphered", "packed", "packed-enciphered"}) {
      HANDLE file = OpenFile(name);
      // A packed file has a sector offset table, which costs one more system read the first time
      // it is needed.
      const bool packed = FileFromHandle(file)->sectorTable != nullptr;
      // Taken after the open, so that the reads made while opening do not count.
      const uint64_t before = ReadAtSystemReads();
      std::vector<uint8_t> got;
      uint8_t byte = 0;
      while (VFileReadFile(file, &byte, 1, nullptr, nullptr)) got.push_back(byte);
      // The loop ends at the first failed read, whatever the reason, so the error has to show that
      // it was the end of the file.
      EXPECT_EQ(GetLastError(), kEof);
      EXPECT_TRUE(got == data) << name << " shift " << shift;
      // Four sectors, and the sector offset table of a packed file.
      EXPECT_EQ(ReadAtSystemReads() - before, 4u + (packed ? 1u : 0u)) << name << " shift " << shift;
      VFileCloseFile(file);
    }
  }
}

TEST_F(FileRead, TwoFilesReadAlternatelyReloadTheSharedSector) {
  const std::vector<uint8_t> a = vread::TextData(2 * 65536, 1);
  const std::vector<uint8_t> b = vread::TextData(2 * 65536, 2);
  Make({Data("a", a), Data("b", b)}, Shift(7));
  HANDLE fa = OpenFile("a");
  HANDLE fb = OpenFile("b");
  const uint32_t offset = 5000;  // inside the first sector: read through the cache
  uint64_t before = ReadAtSystemReads();
  // The files share one cached sector, so each read throws out the sector of the other file. Two
  // rounds of two reads therefore cost four system reads, though the same two sectors are wanted
  // each time.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::equal(a.begin() + offset, a.begin() + offset + 10, Read(fa, 10, &offset).bytes.begin()));
    EXPECT_EQ(ArchiveFromHandle(archive_)->cacheOwner, FileFromHandle(fa));
    EXPECT_TRUE(std::equal(b.begin() + offset, b.begin() + offset + 10, Read(fb, 10, &offset).bytes.begin()));
    EXPECT_EQ(ArchiveFromHandle(archive_)->cacheOwner, FileFromHandle(fb));
  }
  EXPECT_EQ(ReadAtSystemReads() - before, 4u);
  before = ReadAtSystemReads();
  // File b was read last and owns the cache, so this repeat needs no system read.
  Read(fb, 10, &offset);
  EXPECT_EQ(ReadAtSystemReads() - before, 0u);  // still cached
  VFileCloseFile(fa);
  // Closing file a empties the cache although file b owned it.
  EXPECT_EQ(ArchiveFromHandle(archive_)->cacheOwner, nullptr);  // emptied by any close
  VFileCloseFile(fb);
}

TEST_F(FileRead, OverlappedReadsSetTheEventAndLeaveThePositionAndBuffer) {
  const std::vector<uint8_t> data = vread::TextData(3000, 4);
  Make({Data("a", data)}, Shift(3));
  HANDLE file = OpenFile("a");
  ASSERT_EQ(Read(file, 2).count, 2u);  // fills the read buffer to the sector's end
  FILEREC* rec = FileFromHandle(file);
  EXPECT_EQ(rec->bufferPosition, 2u);
  // Sectors are 4096 bytes here and the file has 3000, so its single sector ends at 3000 and the
  // buffer holds the whole file after a read of 2 bytes.
  EXPECT_EQ(rec->bufferLength, 3000u);
  // A manual-reset event that starts unsignaled: waiting on it does not clear it, so it must be
  // reset by hand before the second use.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Shows that the event is still unset, without which the later wait would prove nothing.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const uint32_t offset = 1234;
  ReadResult r = Read(file, 100, &offset, event);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin() + offset));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // The read at 1234 must not disturb the sequential state: both positions stay at 2 and the
  // buffer keeps its length.
  EXPECT_EQ(rec->position, 2u);
  EXPECT_EQ(rec->bufferPosition, 2u);
  EXPECT_EQ(rec->bufferLength, 3000u);
  // A read at or past the end sets the event too.
  ResetEvent(event);
  const uint32_t end = 3000;
  EXPECT_FALSE(Read(file, 1, &end, event).ok);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
  // The read position goes on from the read buffer.
  r = Read(file, 10);
  // Bytes 2 to 11 follow, not those behind the OVERLAPPED read, which ended at 1334.
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin() + 2));
  EXPECT_EQ(rec->position, 12u);
  VFileCloseFile(file);
}

TEST_F(FileRead, DiskFilesAreReadFromTheirOwnHandle) {
  const std::string path = WindowsPath(folder_.File("disk.txt"));
  Save(folder_.File("disk.txt"), Bytes("0123456789"));
  HANDLE file = OpenFile(path.c_str(), OPEN_DISK_FIRST);
  // A real OS handle in the record marks the file as one opened from disk, not from the archive.
  ASSERT_NE(FileFromHandle(file)->handle, INVALID_HANDLE_VALUE);
  ReadResult r = Read(file, 4);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, Bytes("0123"));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const uint32_t offset = 6;
  r = Read(file, 3, &offset, event);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.bytes, Bytes("678"));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
  // Here the OVERLAPPED read does move the position: it took bytes 6 to 8, so the next read gives
  // "9". Were the position kept as for archived files, it would give "4".
  r = Read(file, 1);  // where the handle stands
  EXPECT_EQ(r.bytes, Bytes("9"));
  VFileCloseFile(file);
}

TEST_F(FileRead, PackedSectorsThatDoNotShrinkAreCopied) {
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  const uint32_t sectorSize = 512;
  // Noise does not get smaller by packing, so the writer keeps both sectors, of 512 and 10 bytes,
  // as they are. A stored size equal to the expected size tells the reader to copy instead of
  // unpack.
  const std::vector<uint8_t> noise = vread::NoiseData(sectorSize + 10, 5);
  Make({Data("noise", noise, &implode)}, Shift(0));
  EXPECT_EQ(TableWord(0, 1) - TableWord(0, 0), sectorSize);  // stored as it is
  EXPECT_EQ(TableWord(0, 2) - TableWord(0, 1), 10u);
  HANDLE file = OpenFile("noise");
  EXPECT_TRUE(Read(file, sectorSize + 10).bytes == noise);
  VFileCloseFile(file);

  // A last sector that claims more stored bytes than it unpacks to: only its
  // expected 10 bytes count.
  SetTableWord(0, 2, TableWord(0, 2) + 5);
  Reopen();
  file = OpenFile("noise");
  ReadResult r = Read(file, sectorSize + 10);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.bytes == noise);
  VFileCloseFile(file);
}

TEST_F(FileRead, SectorsStoredAboveTheirSizeAreReadAsStored) {
  // Sectors padded by 1 to 4096 bytes, among sectors that are packed: only
  // each padded sector's expected bytes count. The last sector expects 101
  // bytes, so a padding of 1 leaves it with a partial word (stored 102),
  // while 3 or more cover its last word (enciphered over all stored words).
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  // Each case gives the padding of sectors 0 to 3; a 0 leaves that sector packed, so that both
  // kinds lie side by side.
  const struct {
    const char* label;
    uint32_t shift;
    std::vector<uint32_t> pads;
  } cases[] = {
      {"+1 and +4096 of 512", 0, {1, 4096, 0, 1}},
      {"every sector +4096", 0, {4096, 4096, 4096, 4096}},
      {"+3 and +4095 of 512", 0, {0, 3, 4095, 3}},
      {"+1 and +4096 of 4096", 3, {4096, 0, 1, 4096}},
  };
  for (const auto& c : cases) {
    const uint32_t sectorSize = 512u << c.shift;
    const std::vector<uint8_t> data = vread::TextData(3 * sectorSize + 101, c.shift + 20);
    for (bool encrypt : {false, true}) {
      const std::string label = std::string(c.label) + (encrypt ? ", enciphered" : "");
      vwriter::WriterOptions options = Shift(c.shift);
      // Without the name list "p" is the only file. PadSectors needs this, as it moves all that
      // follows the file but corrects no other block entry.
      options.nameList = false;
      const vwriter::ArchiveFile file = Data("p", data, &huffman, encrypt);
      host_ = Build({file}, options);
      PadSectors(file, c.pads);
      Reopen();
      // An enciphered table cannot be read through TableWord, so the stored sizes are checked for
      // plain files alone.
      for (uint32_t i = 0; i < 4 && !encrypt; ++i) {  // the stored sizes as padded
        const uint32_t expected = i < 3 ? sectorSize : 101;
        const uint32_t stored = TableWord(0, i + 1) - TableWord(0, i);
        // An unpadded sector must be stored below its size, which proves that the case really
        // mixes packed and padded sectors.
        EXPECT_TRUE(c.pads[i] != 0 ? stored == expected + c.pads[i] : stored < expected) << label;
      }
      HANDLE whole = OpenFile("p");
      ReadResult r = Read(whole, static_cast<uint32_t>(data.size()));
      EXPECT_TRUE(r.ok) << label << " " << r.error;
      EXPECT_TRUE(r.bytes == data) << label;
      VFileCloseFile(whole);
      // Through the one-sector cache, a sector at a time, and at a sector's
      // start with an OVERLAPPED record.
      HANDLE small = OpenFile("p");
      std::vector<uint8_t> got;
      // The loop goes by the count, not the result, because the last read with data also crosses
      // the end and fails. With 1637 bytes that is sixteen reads of 100, one of 37 and one of
      // none.
      for (ReadResult part = Read(small, 100); part.count != 0; part = Read(small, 100)) {
        got.insert(got.end(), part.bytes.begin(), part.bytes.end());
      }
      EXPECT_TRUE(got == data) << label;
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t offset = i * sectorSize;
        // The last sector is asked for its 101 bytes; a full sector would cross the end and fail.
        const uint32_t length = std::min<uint32_t>(sectorSize, static_cast<uint32_t>(data.size()) - offset);
        r = Read(small, length, &offset);
        EXPECT_TRUE(r.ok) << label << " sector " << i;
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin() + offset)) << label << " sector " << i;
      }
      VFileCloseFile(small);
    }
  }
}

TEST_F(FileRead, EncipheredSectorsKeepTheirLastOneToThreeBytesPlain) {
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  const std::vector<uint8_t> data = vread::TextData(512 + 7, 6);
  const std::vector<vwriter::ArchiveFile> plain = {Data("u", data), Data("p", data, &huffman)};
  std::vector<vwriter::ArchiveFile> enciphered = plain;
  // The encryption flag is the sole difference between the two sets, so the plain archive shows
  // what each sector looked like before it was enciphered.
  for (auto& file : enciphered) file.options.encrypt = true;
  const std::vector<uint8_t> plainHost = Build(plain, Shift(0));
  Make(enciphered, Shift(0));
  // With equal sizes the same offsets can be used in both archives, as the comparisons below do.
  ASSERT_EQ(plainHost.size(), host_.size());
  // The unpacked file's last sector of 7 bytes: one word enciphered, 3 plain.
  const uint32_t last = Block(0).offset + 512;
  EXPECT_FALSE(std::equal(&host_[last], &host_[last + 4], &data[512]));
  EXPECT_TRUE(std::equal(&host_[last + 4], &host_[last + 7], &data[516]));
  // Each packed sector: its bytes past the last whole word as packed.
  for (uint32_t i = 0; i < 2; ++i) {
    // The table is taken from the plain archive, since the one in host_ is enciphered.
    const uint8_t* table = &plainHost[Block(1).offset];
    const uint32_t begin = Block(1).offset + vformat::LoadSectorOffset(table, i);
    const uint32_t end = Block(1).offset + vformat::LoadSectorOffset(table, i + 1);
    // Rounded down to whole words: a sector of 39 bytes has 36 enciphered and 3 plain.
    const uint32_t words = (end - begin) / 4 * 4;
    EXPECT_FALSE(std::equal(&host_[begin], &host_[begin + words], &plainHost[begin])) << i;
    EXPECT_TRUE(std::equal(&host_[begin + words], &host_[end], &plainHost[begin + words])) << i;
  }
  for (const char* name : {"u", "p"}) {
    HANDLE file = OpenFile(name);
    EXPECT_TRUE(Read(file, 519).bytes == data) << name;
    VFileCloseFile(file);
  }
}

TEST_F(FileRead, DamagedSectorOffsetTablesFailTheReadAndAreReadAgain) {
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  const std::vector<uint8_t> data = vread::TextData(3 * 512, 7);
  // One change to a sector offset table: the entry to alter and what to add to it.
  struct Damage {
    const char* label;
    uint32_t word;
    int64_t change;
  };
  const Damage damages[] = {
      {"decreasing", 1, 5000},             // entry 1 above entry 2
      {"beyond the archive", 3, 1 << 20},  // the last sector ends outside
  };
  for (const Damage& d : damages) {
    Make({Data("p", data, &huffman)}, Shift(0));
    SetTableWord(0, d.word, static_cast<uint32_t>(TableWord(0, d.word) + d.change));
    Reopen();
    HANDLE file = OpenFile("p");
    // The first attempt asks for all three sectors, the second for 10 bytes, which is less than a
    // sector, so both ways of reading meet the bad table.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const uint64_t before = ReadAtSystemReads();
      ReadResult r = attempt == 0 ? Read(file, 3 * 512) : Read(file, 10);
      EXPECT_FALSE(r.ok) << d.label;
      EXPECT_EQ(r.error, kEof) << d.label;
      EXPECT_EQ(r.count, 0u) << d.label;
      EXPECT_FALSE(FileFromHandle(file)->sectorTableLoaded) << d.label;
      // One system read, for the table alone: it is refused before any sector is read. As it does
      // not count as loaded, the next attempt fetches it again.
      EXPECT_EQ(ReadAtSystemReads() - before, 1u) << d.label << ": the table is read again";
    }
    EXPECT_EQ(FileFromHandle(file)->position, 0u);
    VFileCloseFile(file);
  }
}

TEST_F(FileRead, UnpackedSectorsBeyondTheArchiveAreNotRead) {
  const std::vector<uint8_t> data = vread::TextData(1500, 8);
  Make({Data("a", data)}, Shift(0));
  vformat::BlockEntry block = Block(0);
  // The file now claims to reach well past the end of the archive, while its data stays as it was.
  block.fileSize = static_cast<uint32_t>(host_.size()) + 3000;
  SetBlock(0, block);
  Reopen();
  HANDLE file = OpenFile("a");
  std::vector<uint8_t> buffer(block.fileSize);
  uint32_t count = 0;
  // The read fails but keeps the sectors it could get, so the count is checked along with the
  // error.
  EXPECT_FALSE(VFileReadFile(file, buffer.data(), block.fileSize, &count, nullptr));
  EXPECT_EQ(GetLastError(), kEof);
  // The whole sectors that lie within the archive.
  const uint32_t within = (static_cast<uint32_t>(host_.size()) - block.offset) / 512 * 512;
  EXPECT_EQ(count, within);
  // Compared with host_ and not with data, because the sectors past the file's real 1500 bytes
  // hold other parts of the archive.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, host_.begin() + block.offset));
  // A read that starts beyond the archive produces nothing.
  const uint32_t offset = within + 512;
  EXPECT_EQ(Read(file, 10, &offset).count, 0u);
  VFileCloseFile(file);
}

TEST_F(FileRead, AnUnknownMethodCountsItsSectorsAsZeros) {
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  std::vector<uint8_t> data = vread::TextData(3 * 512, 9);
  const std::vector<uint8_t> noise = vread::NoiseData(512, 9);
  std::copy(noise.begin(), noise.end(), data.begin() + 512);  // sector 1 stays stored
  Make({Data("p", data, &huffman)}, Shift(0));
  vformat::BlockEntry block = Block(0);
  // The sectors stay packed as they were; the block entry alone names another method.
  block.flags = (block.flags & ~vformat::BLOCK_METHOD_MASK) | 0x0400u;
  SetBlock(0, block);
  Reopen();
  HANDLE file = OpenFile("p");
  ReadResult r = Read(file, 3 * 512);
  // The read succeeds with its full count of 1536. Sectors 0 and 2 come out as zeros, while sector
  // 1, stored at its full size, is copied without any method.
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.count, 3u * 512);
  std::vector<uint8_t> expected(3 * 512, 0);
  std::copy(noise.begin(), noise.end(), expected.begin() + 512);
  EXPECT_TRUE(r.bytes == expected);
  VFileCloseFile(file);
}

TEST_F(FileRead, AnImplodedSectorNeverWritesBeyondItsExpectedSize) {
  // Each sector's stream holds the sector twice over.
  vwriter::SectorPacker twice;
  twice.method = vformat::BLOCK_IMPLODE;
  // Each stream unpacks to 8192 bytes where the reader expects 4096.
  twice.pack = [](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    std::vector<uint8_t> doubled(data, data + size);
    doubled.insert(doubled.end(), data, data + size);
    return vencode::ImplodeEncode(doubled.data(), doubled.size(), vencode::ImplodeOptions(), out);
  };
  const std::vector<uint8_t> data = vread::TextData(2 * 4096, 10);
  Make({Data("t", data, &twice)}, Shift(3));
  HANDLE file = OpenFile("t");
  // The 64 bytes behind the data catch an overrun of the last sector. One of the first sector
  // could be hidden by the second sector's own bytes.
  std::vector<uint8_t> buffer(data.size() + 64, 0xCC);
  uint32_t count = 0;
  EXPECT_TRUE(VFileReadFile(file, buffer.data(), static_cast<uint32_t>(data.size()), &count, nullptr));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(data.size()), buffer.end(),
                          [](uint8_t b) { return b == 0xCC; }));
  VFileCloseFile(file);
}

TEST_F(FileRead, AMultiMethodSectorThatFailsEndsTheProcessWithTheCorruptDataReport) {
  vwriter::SectorPacker broken;  // a method byte whose bit names no method
  broken.method = vformat::BLOCK_COMPRESS;
  // Ignores its input and gives every sector the same three bytes.
  broken.pack = [](const uint8_t*, size_t, std::vector<uint8_t>& out) {
    out = {0x02, 'x', 'y'};
    return true;
  };
  Make({Data("bad", vread::TextData(600, 11), &broken)}, Shift(0));
  VFileCloseArchive(archive_);
  // Keeps TearDown from closing the handle a second time.
  archive_ = nullptr;
  // The failure ends the process that reads, so the read is done in a child and judged by its exit
  // code and output.
  const vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("file_read_child"),
                                                   {"archive", path_, "bad", "600"},
                                                   {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.exitCode, 1) << child.output;
  // The child prints "returned" once a read comes back, as the disk file test below shows, so its
  // absence means that the call did not return.
  EXPECT_EQ(child.output.find("returned"), std::string::npos) << child.output;
  // The text of the report is checked only when message boxes are answered through the
  // environment.
  if (vtest::MessageBoxAnswersFromEnvironment()) {
    EXPECT_NE(child.output.find("The file data is corrupt."), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("File:\t" + path_), std::string::npos) << child.output;
  }
}

TEST_F(FileRead, AReadPastTheEndOfADiskFileEndsTheProcess) {
  const std::string path = WindowsPath(folder_.File("disk.txt"));
  Save(folder_.File("disk.txt"), Bytes("0123456789"));
  const std::string program = vtest::SiblingProgram("file_read_child");
  // The control run: exactly the file's 10 bytes, which must succeed, so that the failure below is
  // due to the one byte more.
  vtest::ChildResult child = vtest::RunChild(program, {"disk", path, "10"});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("returned 1 10 0"), std::string::npos) << child.output;
  // One byte too many is fatal for a disk file, where an archived file gives a short count and the
  // end-of-file error.
  child = vtest::RunChild(program, {"disk", path, "11"}, {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.exitCode, 1) << child.output;
  EXPECT_EQ(child.output.find("returned"), std::string::npos) << child.output;
  if (vtest::MessageBoxAnswersFromEnvironment()) {
    EXPECT_NE(child.output.find("File:\t" + path), std::string::npos) << child.output;
  }
}

}  // namespace
