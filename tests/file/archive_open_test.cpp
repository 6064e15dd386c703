// Opening and closing archives: the header search and its acceptance test,
// the bounds checked at open, the archive list, name resolution.
#include <filesystem>

#include "archive_fixture.h"

namespace {

using namespace vfixture;

// Fixture for the open and close tests. ExpectRefused counts every open archive, so a test must
// close its own before calling it. It also deletes the host file, so each refused case has to Put
// the file again.
class ArchiveOpen : public ArchiveTest {
 protected:
  // Opening must fail with `code`, leaving no record and no open handle
  // (a file still open without delete sharing could not be deleted).
  void ExpectRefused(const std::string& path, uint32_t code, const std::string& label) {
    // Starts at a value that is neither null nor a real handle, so a null afterwards proves that
    // the failed call cleared it.
    HANDLE archive = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(VFileOpenArchive(path.c_str(), 0, 0, &archive)) << label;
    // Read straight after the call, before anything else can replace the thread's last error.
    EXPECT_EQ(GetLastError(), code) << label;
    EXPECT_EQ(archive, nullptr) << label;
    EXPECT_EQ(ArchiveCount(), 0u) << label;
    EXPECT_TRUE(DeleteFileA(path.c_str())) << label << ": host file still open";
  }
};

TEST_F(ArchiveOpen, FindsTheHeaderWhereverItIs) {
  const struct {
    size_t prefix;
    uint32_t trailer;
    // A prefix of 89600 is 175 * 512 and stays as it is; one of 300 ends between boundaries, so
    // the archive begins at the next multiple, 512.
    uint32_t offset;
  } cases[] = {{0, 0, 0}, {89600, 0, 89600}, {89600, 24, 89600}, {300, 24, 512}};
  for (const auto& c : cases) {
    vwriter::WriterOptions options;
    options.prefix.assign(c.prefix, 'M');
    options.trailingBytes = c.trailer;
    HANDLE handle = Open(Put("a.vlm", Build({File("x.txt", "x")}, options)));
    ARCHIVEREC* archive = ArchiveFromHandle(handle);
    // ASSERT ends the test here, since the lines below read through the pointer.
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->archiveOffset, c.offset) << c.prefix;
    EXPECT_EQ(archive->sectorSize, 4096u);
    EXPECT_EQ(archive->refCount, 1);
    EXPECT_EQ(archive->mediaFlags, 0u);
    EXPECT_TRUE(VFileCloseArchive(handle));
  }
}

// Offsets in the stored tables count from the archive's start. Open adds the archive's own offset
// once, so later reads can seek in the host file directly. The 1000 bytes of prefix put the
// archive at 1024.
TEST_F(ArchiveOpen, OffsetsCountFromTheHostFileOnceOpen) {
  vwriter::WriterOptions options;
  options.prefix.assign(1000, 'M');
  const std::vector<uint8_t> host = Build({File("x.txt", "x")}, options);
  const Tables stored = GetTables(host, 1024);
  HANDLE handle = Open(Put("a.vlm", host));
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  EXPECT_EQ(archive->blockTable[0].offset, stored.blocks[0].offset + 1024);
  // Hash type 0 picks the slot and type 1 is the check value stored in it. The mask 3 fits a table
  // of four slots, and with a single file nothing can push the entry out of its first slot.
  EXPECT_EQ(archive->hashTable[HashName("x.txt", 0) & 3].nameHashA, HashName("x.txt", 1));
  VFileCloseArchive(handle);
}

TEST_F(ArchiveOpen, AcceptanceTestOfACandidate) {
  // Each case changes the bytes of a good archive at 512 behind 512 bytes
  // of prefix; `found` is where the header must then be found, or -1.
  const std::vector<uint8_t> good = [] {
    vwriter::WriterOptions options;
    options.prefix.assign(vformat::kArchiveAlignment, 'M');
    return Build({File("x.txt", "x")}, options);
  }();
  const size_t start = vformat::kArchiveAlignment;
  // Patches a copy, so the cases stay independent. Field offsets count from the header, hence the
  // added start.
  auto withHeaderField = [&](uint32_t offset, uint32_t value) {
    std::vector<uint8_t> host = good;
    vformat::Store32(&host[start + offset], value);
    return host;
  };
  auto withTail = [&](size_t extra) {
    std::vector<uint8_t> host = good;
    host.resize(host.size() + extra, 'T');
    return host;
  };
  // A decoy at 0 with the right magic and a wrong size is passed over.
  std::vector<uint8_t> decoy = good;
  // Written over the prefix, so the real header at 512 stays intact. Seen from 0 the rest of the
  // host is size() bytes; declaring one less leaves 1 byte over, which is neither 0 nor 24, and
  // the search must go on to 512.
  vformat::Store32(&decoy[vformat::kHeaderMagic], vformat::kArchiveMagic);
  vformat::Store32(&decoy[vformat::kHeaderHeaderSize], vformat::kHeaderSize);
  vformat::Store32(&decoy[vformat::kHeaderArchiveSize], static_cast<uint32_t>(decoy.size() - 1));
  // A candidate needs the magic, a header size of at least 32 compared as unsigned with no upper
  // limit, and an archive size that ends at the end of the host or exactly 24 bytes before it. An
  // archive size one short fails because it leaves 1 byte over.
  const struct {
    const char* label;
    std::vector<uint8_t> host;
    bool found;
  } cases[] = {
      {"as written", good, true},
      {"24 bytes after", withTail(24), true},
      {"23 bytes after", withTail(23), false},
      {"25 bytes after", withTail(25), false},
      {"headerSize 31", withHeaderField(vformat::kHeaderHeaderSize, 31), false},
      {"headerSize 64", withHeaderField(vformat::kHeaderHeaderSize, 64), true},
      {"headerSize 0xFFFFFFFF", withHeaderField(vformat::kHeaderHeaderSize, 0xFFFFFFFFu), true},
      {"wrong magic", withHeaderField(vformat::kHeaderMagic, 0x1A4D4C57), false},
      {"archiveSize one short",
       withHeaderField(vformat::kHeaderArchiveSize, static_cast<uint32_t>(good.size() - start - 1)),
       false},
      {"decoy at 0", decoy, true},
  };
  // Each case reuses the same path, so an accepted archive is closed before the next one is
  // written.
  for (const auto& c : cases) {
    const std::string path = Put("a.vlm", c.host);
    if (c.found) {
      HANDLE handle = Open(path);
      ASSERT_NE(handle, nullptr) << c.label;
      EXPECT_EQ(ArchiveFromHandle(handle)->archiveOffset, start) << c.label;
      VFileCloseArchive(handle);
    } else {
      ExpectRefused(path, VELLUM_ERROR_NOT_ARCHIVE, c.label);
    }
  }
}

TEST_F(ArchiveOpen, OnlyTheLowByteOfTheSectorShiftCounts) {
  std::vector<uint8_t> host = Build({File("x.txt", "x")});
  // The low byte 3 gives 512 << 3 = 4096. Taken whole, 0x0103 would be a shift of 259. With no
  // prefix the header is at 0, so the field's offset indexes the host directly.
  vformat::Store16(&host[vformat::kHeaderSectorShift], 0x0103);
  HANDLE handle = Open(Put("a.vlm", host));
  EXPECT_EQ(ArchiveFromHandle(handle)->sectorSize, 4096u);
  VFileCloseArchive(handle);
}

TEST_F(ArchiveOpen, RefusesHeadersThatDescribeNoUsableArchive) {
  const std::vector<uint8_t> good = Build({File("x.txt", "x")});
  const vformat::ArchiveHeader header = vformat::DecodeHeader(good.data());
  // `wide` is false for the sector shift, a 16-bit field: a 32-bit store would also overwrite the
  // two bytes after it.
  auto with = [&](uint32_t offset, uint32_t value, bool wide = true) {
    std::vector<uint8_t> host = good;
    if (wide) {
      vformat::Store32(&host[offset], value);
    } else {
      vformat::Store16(&host[offset], static_cast<uint16_t>(value));
    }
    return host;
  };
  // The large values aim at 32-bit arithmetic. With entries of 16 bytes, 1 << 28 of them take 2^32
  // bytes, which wraps to 0, and 0x10000001 wrap to 16. A block table at 0xFFFFFFF8 with 16 bytes
  // would seem to end at 8. Sums cut to 32 bits would let these pass. A count of 3 is no power of
  // two, so it cannot serve as a slot mask.
  const struct {
    const char* label;
    std::vector<uint8_t> host;
  } cases[] = {
      {"shift 22", with(vformat::kHeaderSectorShift, 22, false)},
      {"shift 31", with(vformat::kHeaderSectorShift, 31, false)},
      {"hash count 0", with(vformat::kHeaderHashTableCount, 0)},
      {"hash count 3", with(vformat::kHeaderHashTableCount, 3)},
      {"hash count past the end", with(vformat::kHeaderHashTableCount, 1u << 20)},
      {"hash count bytes overflow", with(vformat::kHeaderHashTableCount, 1u << 28)},
      {"hash table past the end", with(vformat::kHeaderHashTableOffset, header.archiveSize - 8)},
      {"hash table offset near 4 GiB", with(vformat::kHeaderHashTableOffset, 0xFFFFFFF0u)},
      {"block count past the end", with(vformat::kHeaderBlockTableCount, header.blockTableCount + 1)},
      {"block count bytes overflow", with(vformat::kHeaderBlockTableCount, 0x10000001u)},
      {"block table offset near 4 GiB", with(vformat::kHeaderBlockTableOffset, 0xFFFFFFF8u)},
      {"short file", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
      {"empty file", {}},
      {"no archive", std::vector<uint8_t>(5000, 'M')},
  };
  // A bad table and a missing header give the same error, so callers cannot tell the two apart by
  // the code.
  for (const auto& c : cases) ExpectRefused(Put("a.vlm", c.host), VELLUM_ERROR_NOT_ARCHIVE, c.label);
}

// The header search leaves the handle after the header, so the remembered
// position must say so: a table at the archive's very start is then read
// with a seek back to it rather than from where the handle stands.
TEST_F(ArchiveOpen, TableAtTheArchiveStartIsReadFromThere) {
  std::vector<uint8_t> host = Build({File("x.txt", "x")});
  // Lays the hash table over the header itself: two entries of 16 bytes are exactly its 32 bytes.
  vformat::Store32(&host[vformat::kHeaderHashTableOffset], 0);
  vformat::Store32(&host[vformat::kHeaderHashTableCount], 2);
  // Copied after both stores, because the changed fields are themselves part of the bytes that get
  // read as the table.
  std::vector<uint8_t> expected(host.begin(), host.begin() + vformat::TableBytes(2));
  vformat::HashEntry want[2];
  vformat::DecodeHashTable(expected.data(), 2, want);
  HANDLE handle = Open(Put("a.vlm", host));
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  // The entries are noise, as the header was never enciphered, but the same bytes under the same
  // key must give the same noise.
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(archive->hashTable[i].nameHashA, want[i].nameHashA);
    EXPECT_EQ(archive->hashTable[i].blockIndex, want[i].blockIndex);
  }
  VFileCloseArchive(handle);
}

TEST_F(ArchiveOpen, ArgumentsAndMissingFiles) {
  HANDLE archive = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(VFileOpenArchive(nullptr, 0, 0, &archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(archive, nullptr);
  // Set again because the call before has already cleared it; without this the next null check
  // would prove nothing.
  archive = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(VFileOpenArchive("", 0, 0, &archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(archive, nullptr);
  EXPECT_FALSE(VFileOpenArchive("x.vlm", 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A missing file fails with the system's own error of the open.
  EXPECT_FALSE(VFileOpenArchive(WindowsPath(folder_.File("missing.vlm")).c_str(), 0, 0, &archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(archive, nullptr);

  EXPECT_FALSE(VFileCloseArchive(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A host of 4 GiB or more: its size's low 32 bits would make a small
// archive at 0 end "at the file's end" (2^32 bytes more than it, with or
// without the trailer), and its offsets could not reach the rest. The open
// is refused with 223 instead. (A host of 4 GiB - 1 is read: the signature
// check's gigabyte test.) The files are sparse.
TEST_F(ArchiveOpen, HostFilesOf4GiBOrMoreAreRefused) {
  vwriter::WriterOptions options;
  options.trailingBytes = 24;
  const std::vector<uint8_t> archive = Build({File("x.txt", "x")}, options);
  const uint64_t ends[] = {archive.size() - 24, archive.size()};
  for (const uint64_t end : ends) {
    const uint64_t hostSize = (uint64_t{1} << 32) + end;
    const std::string path = Put("huge.vlm", archive);
    std::filesystem::resize_file(folder_.File("huge.vlm"), hostSize);
    ExpectRefused(path, ERROR_FILE_TOO_LARGE, std::to_string(hostSize) + " bytes");
  }
}

// A higher priority comes first, and among equals the newest open goes ahead of the older ones.
// Opening with 0, 5, 5 and -1 therefore gives second5, first5, first0, minus.
TEST_F(ArchiveOpen, ListOrderFollowsPriorityThenNewestFirst) {
  const std::string path = Put("a.vlm", Build({File("x.txt", "x")}));
  HANDLE first0 = Open(path, 0);
  HANDLE first5 = Open(path, 5);
  HANDLE second5 = Open(path, 5);
  HANDLE minus = Open(path, -1);
  std::vector<HANDLE> order;
  // The last link holds an end mark that is zero or negative as a signed number, so the cast is
  // part of the loop's test; such a value must not be followed as a record.
  for (void* next = gArchiveList.terminator.next; reinterpret_cast<intptr_t>(next) > 0;
       next = static_cast<ARCHIVEREC*>(next)->link.next) {
    // A handle is the record's own address, which is why the links compare directly with what Open
    // returned.
    order.push_back(next);
  }
  EXPECT_EQ(order, (std::vector<HANDLE>{second5, first5, first0, minus}));
  for (HANDLE h : {first0, first5, second5, minus}) EXPECT_TRUE(VFileCloseArchive(h));
}

TEST_F(ArchiveOpen, SameHostTwiceGivesIndependentRecords) {
  const std::string path = Put("a.vlm", Build({File("x.txt", "x")}));
  HANDLE one = Open(path);
  HANDLE two = Open(path);
  ARCHIVEREC* a = ArchiveFromHandle(one);
  ARCHIVEREC* b = ArchiveFromHandle(two);
  EXPECT_NE(a, b);
  EXPECT_NE(a->handle, b->handle);
  EXPECT_NE(a->hashTable, b->hashTable);
  EXPECT_NE(a->blockTable, b->blockTable);
  EXPECT_TRUE(VFileCloseArchive(one));
  EXPECT_EQ(ArchiveCount(), 1u);
  // Read after the other record was closed: its block table must survive, still giving the one
  // byte of "x".
  EXPECT_EQ(ArchiveFromHandle(two)->blockTable[0].fileSize, 1u);
  EXPECT_TRUE(VFileCloseArchive(two));
  // A closed handle is refused, not closed again.
  EXPECT_FALSE(VFileCloseArchive(two));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The program's folder, as the library works it out.
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // Keeps the trailing backslash, so a name can be appended as it is. Without any backslash, npos
  // + 1 wraps to 0 and the result is empty.
  return folder.substr(0, folder.rfind('\\') + 1);
}

// Runs in a working folder of its own and puts it back after.
class NameResolution : public ArchiveTest {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override {
    // Leaves the temporary folder first, since Windows does not delete a folder that is a
    // process's working folder.
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    // The error code overload does not throw, so a file that is already gone cannot stop the rest
    // of the clean-up.
    for (const std::string& name : programFiles_) std::filesystem::remove(ProgramFolderPath(name), ignored);
    ArchiveTest::TearDown();
  }
  std::filesystem::path ProgramFolderPath(const std::string& name) {
    // Natively the Windows form maps to POSIX separators; a drive-letter
    // path is the system's own.
    std::string folder = ProgramFolder();
    if (folder.size() < 2 || folder[1] != ':') {
      for (char& c : folder) {
        if (c == '\\') c = '/';
      }
    }
    return std::filesystem::path(folder + name);
  }
  void PutInProgramFolder(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Noted before the write, so that TearDown also removes a file that was only partly saved.
    programFiles_.push_back(name);
    Save(ProgramFolderPath(name).string(), bytes);
  }
  std::filesystem::path saved_;
  std::vector<std::string> programFiles_;
};

TEST_F(NameResolution, RelativeNamesFromTheWorkingFolderThenTheProgramFolder) {
  const std::vector<uint8_t> here = Build({File("here.txt", "h")});
  const std::vector<uint8_t> there = Build({File("there.txt", "t")});
  Save("both-vlm-test.vlm", here);
  PutInProgramFolder("both-vlm-test.vlm", there);
  PutInProgramFolder("program-vlm-test.vlm", there);

  // Both folders hold this name with different contents, so the file found inside shows which
  // archive was opened. The record keeps the relative name as given.
  HANDLE handle = Open("both-vlm-test.vlm");
  EXPECT_STREQ(ArchiveFromHandle(handle)->fileName, "both-vlm-test.vlm");
  EXPECT_NE(FindHashEntry(ArchiveFromHandle(handle), "here.txt"), kNoSlot);
  VFileCloseArchive(handle);

  // Exists only in the program folder, so the first attempt fails and the record gets the full
  // composed path.
  handle = Open("program-vlm-test.vlm");
  EXPECT_STREQ(ArchiveFromHandle(handle)->fileName,
               (ProgramFolder() + "program-vlm-test.vlm").c_str());
  EXPECT_NE(FindHashEntry(ArchiveFromHandle(handle), "there.txt"), kNoSlot);
  VFileCloseArchive(handle);

  // "." and ".." are resolved against the program folder.
  handle = Open("sub\\..\\program-vlm-test.vlm");
  EXPECT_STREQ(ArchiveFromHandle(handle)->fileName,
               (ProgramFolder() + "program-vlm-test.vlm").c_str());
  VFileCloseArchive(handle);
}

TEST_F(NameResolution, AbsoluteNamesAreNeverJoinedToTheProgramFolder) {
  PutInProgramFolder("joined-vlm-test.vlm", Build({File("x", "x")}));
  for (const char* name : {"\\joined-vlm-test.vlm", "nowhere\\\\joined-vlm-test.vlm",
                           "q:\\joined-vlm-test.vlm"}) {
    HANDLE archive = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(VFileOpenArchive(name, 0, 0, &archive)) << name;
    // The system's code depends on the path, such as a missing file or a missing drive, so the
    // test only rules out that some file was opened and rejected.
    EXPECT_NE(GetLastError(), VELLUM_ERROR_NOT_ARCHIVE) << name;
    EXPECT_EQ(archive, nullptr);
  }
  // Absolute means a leading backslash, a drive letter followed by ":\", or a double backslash
  // inside the name. "c:x" lacks the backslash after its colon and counts as relative.
  EXPECT_TRUE(IsAbsoluteName("\\x"));
  EXPECT_TRUE(IsAbsoluteName("c:\\x"));
  EXPECT_TRUE(IsAbsoluteName("a\\\\b"));
  EXPECT_FALSE(IsAbsoluteName("c:x"));
  EXPECT_FALSE(IsAbsoluteName("a\\b"));
}

TEST(ProgramPath, JoinsAndResolves) {
  char out[MAX_PATH] = "untouched";
  // MakeProgramPath is called with the archive lock held, here and in the test below.
  EnterCriticalSection(&gArchiveLock);
  // "." is dropped and "x" is cancelled by the ".." after it, leaving data\y.txt.
  EXPECT_TRUE(MakeProgramPath("data\\.\\x\\..\\y.txt", out));
  LeaveCriticalSection(&gArchiveLock);
  EXPECT_EQ(std::string(out), ProgramFolder() + "data\\y.txt");
}

// Regression: a path of MAX_PATH characters or more was cut to fit, and the
// open took whatever file the cut name named.
TEST_F(NameResolution, PathsTooLongAreRefusedNotCut) {
  // A decoy archive at the name a cut to MAX_PATH - 1 characters would give.
  const std::string folder = WindowsPath(folder_.path()) + "\\";
  // Folder and decoy together make 259 characters, the longest path that fits MAX_PATH with its
  // terminator. The temporary folder's path must be shorter than that, or the unsigned subtraction
  // wraps.
  const std::string decoy(MAX_PATH - 1 - folder.size(), 'd');
  Save(decoy, Build({File("decoy.txt", "d")}));
  // 259 + 40 + 4 = 303 characters, whose first 259 are exactly the decoy's path.
  const std::string tooLong = folder + decoy + std::string(40, 'x') + ".vlm";
  HANDLE archive = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(VFileOpenArchive(tooLong.c_str(), 0, 0, &archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(archive, nullptr);
  EXPECT_EQ(ArchiveCount(), 0u);
  // The path it composes: the program's folder and a name that fits alone.
  const std::string name(MAX_PATH - ProgramFolder().size(), 'p');
  // The name alone is short enough but names no file, so the open goes on to the program folder.
  // Joined, the path has 260 characters and no room for the terminator.
  EXPECT_FALSE(VFileOpenArchive(name.c_str(), 0, 0, &archive));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  char out[MAX_PATH] = "untouched";
  EnterCriticalSection(&gArchiveLock);
  EXPECT_FALSE(MakeProgramPath(name.c_str(), out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // A refused path must leave the caller's buffer as it was, not holding a partial path.
  EXPECT_STREQ(out, "untouched");
  // One character less fits.
  EXPECT_TRUE(MakeProgramPath(name.substr(1).c_str(), out));
  LeaveCriticalSection(&gArchiveLock);
}

}  // namespace
