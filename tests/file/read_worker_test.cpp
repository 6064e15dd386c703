// The read worker through VFileReadFile, with archives in a folder on a
// CD-ROM drive (natively a folder of VELLUM_CDROM_PATHS, under Wine a drive
// of the test prefix). The same archive also lies on an ordinary disk, read
// in the caller's thread, as the reference for every read through the worker.
//
// What the worker reads is seen through ReadAt's observer: the host-file
// offsets in the order the worker reads them, and the queue as it stands
// when the worker is at work. (Files closed while the worker reads for them:
// read_worker_options_suite.cpp.)
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "file/read_at.h"
#include "file/read_worker.h"
#include "read_fixture.h"

namespace {

using namespace vfixture;
using vread::Data;
using vread::Read;
using vread::ReadResult;

constexpr uint32_t kChunk = kRequestChunkSize;
constexpr DWORD kLongWait = 60000;

// ---- What the worker reads ----------------------------------------------------

struct QueuedView {
  uint32_t id;
  uint32_t afterId;
  uint32_t length;
  bool hasEvent;
  BOOL freeWhenDone;
  bool operator==(const QueuedView& o) const {
    return id == o.id && afterId == o.afterId && length == o.length && hasEvent == o.hasEvent &&
           freeWhenDone == o.freeWhenDone;
  }
};

std::vector<QueuedView> ViewQueue() {
  std::vector<QueuedView> view;
  EnterCriticalSection(&gArchiveLock);
  for (void* node = gRequestQueue.terminator.next; reinterpret_cast<intptr_t>(node) > 0;
       node = static_cast<REQUEST*>(node)->link.next) {
    const REQUEST* r = static_cast<REQUEST*>(node);
    view.push_back({r->id, r->afterId, r->length, r->event != nullptr, r->freeWhenDone});
  }
  LeaveCriticalSection(&gArchiveLock);
  return view;
}

// The reads of one host file handle, and a hook run in the reading thread
// at the first of them.
struct Watch {
  std::mutex lock;
  HANDLE handle = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // position, count
  std::vector<QueuedView> queueAtFirstRead;
  bool seenFirst = false;
  bool onWorker = true;
  void (*atFirstRead)() = nullptr;
};
Watch gWatch;

void Observe(HANDLE handle, uint32_t position, uint32_t count) {
  void (*hook)() = nullptr;
  {
    std::lock_guard<std::mutex> hold(gWatch.lock);
    if (handle != gWatch.handle) return;
    gWatch.reads.emplace_back(position, count);
    gWatch.onWorker = gWatch.onWorker && OnReadWorkerThread();
    if (gWatch.seenFirst) return;
    gWatch.seenFirst = true;
    hook = gWatch.atFirstRead;
  }
  std::vector<QueuedView> queue = ViewQueue();
  {
    std::lock_guard<std::mutex> hold(gWatch.lock);
    gWatch.queueAtFirstRead = queue;
  }
  if (hook != nullptr) hook();
}

// Watches the host file of `archive` from now on.
void WatchArchive(HANDLE archive, void (*atFirstRead)() = nullptr) {
  std::lock_guard<std::mutex> hold(gWatch.lock);
  gWatch.handle = static_cast<ARCHIVEREC*>(archive)->handle;
  gWatch.reads.clear();
  gWatch.queueAtFirstRead.clear();
  gWatch.seenFirst = false;
  gWatch.onWorker = true;
  gWatch.atFirstRead = atFirstRead;
  SetReadAtObserver(Observe);
}

std::vector<std::pair<uint32_t, uint32_t>> WatchedReads() {
  std::lock_guard<std::mutex> hold(gWatch.lock);
  return gWatch.reads;
}

// ---- Archives ------------------------------------------------------------------

class ReadWorker : public ArchiveTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cd_.available()) << "no CD-ROM drive: the Windows tests need the Wine prefix of "
                                    "scripts/test, which has one";
  }
  void TearDown() override {
    SetReadAtObserver(nullptr);
    for (HANDLE file : files_) VFileCloseFile(file);
    for (HANDLE archive : archives_) VFileCloseArchive(archive);
    ArchiveTest::TearDown();
  }

  // Writes the archive on the CD-ROM drive and on the disk; opens both.
  void Make(const std::string& name, const std::vector<vwriter::ArchiveFile>& files) {
    host_ = Build(files);
    Save(cd_.File(name), host_);
    cdArchive_ = Open(WindowsPath(cd_.File(name)));
    diskArchive_ = Open(Put(name, host_));
    archives_.push_back(cdArchive_);
    archives_.push_back(diskArchive_);
  }
  HANDLE OpenIn(HANDLE archive, const std::string& name) {
    HANDLE file = nullptr;
    EXPECT_TRUE(VFileOpenFile(archive, name.c_str(), 0, &file)) << name << " " << GetLastError();
    files_.push_back(file);
    return file;
  }
  // Where the n-th file's data lies in the host file.
  uint32_t DataOffset(size_t n) const { return GetTables(host_, 0).blocks[n].offset; }

  vtest::CdRomDir cd_;
  std::vector<uint8_t> host_;
  HANDLE cdArchive_ = nullptr;
  HANDLE diskArchive_ = nullptr;
  std::vector<HANDLE> files_;
  std::vector<HANDLE> archives_;
};

void ExpectSame(const ReadResult& worker, const ReadResult& direct) {
  EXPECT_EQ(direct.ok, worker.ok);
  EXPECT_EQ(direct.error, worker.error);
  EXPECT_EQ(direct.count, worker.count);
  EXPECT_TRUE(direct.bytes == worker.bytes) << "the bytes differ";
}

// An overlapped read of the CD-ROM archive: 997 at once, the bytes when the
// event is set.
ReadResult ReadOverlapped(HANDLE file, uint32_t offset, uint32_t toRead) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<uint8_t> buffer(toRead);
  OVERLAPPED overlapped{};
  overlapped.Offset = offset;
  overlapped.hEvent = event;
  uint32_t count = 0xDEAD;
  SetLastError(0);
  const BOOL ok = VFileReadFile(file, buffer.data(), toRead, &count, &overlapped);
  const DWORD error = GetLastError();
  EXPECT_FALSE(ok);
  EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), error);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kLongWait));
  CloseHandle(event);
  return ReadResult{ok, error, count, buffer};
}

// ---- Tests -----------------------------------------------------------------------

TEST_F(ReadWorker, ACdRomArchiveStartsTheWorkerOnceAboveNormalPriority) {
  Make("a.vlm", {File("x.txt", "x")});
  EXPECT_EQ(kMediaCdRom, static_cast<ARCHIVEREC*>(cdArchive_)->mediaFlags);
  EXPECT_EQ(0u, static_cast<ARCHIVEREC*>(diskArchive_)->mediaFlags);
  HANDLE worker = ReadWorkerThreadHandle();
  ASSERT_NE(nullptr, worker);
  EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, GetThreadPriority(worker));
  HANDLE again = Open(WindowsPath(cd_.File("a.vlm")));
  archives_.push_back(again);
  EXPECT_EQ(worker, ReadWorkerThreadHandle());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
}

TEST_F(ReadWorker, TwoAndAHalfChunksAreThreeRequestsServedInChainOrderWithOneEvent) {
  const std::vector<uint8_t> data = vread::NoiseData(kChunk * 5 / 2, 7);
  Make("a.vlm", {Data("big.bin", data)});
  HANDLE file = OpenIn(cdArchive_, "big.bin");
  WatchArchive(cdArchive_);

  const ReadResult result = Read(file, static_cast<uint32_t>(data.size()));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(data.size(), result.count);
  EXPECT_TRUE(result.bytes == data);

  // Each chunk is one host-file read, in chain order, by the worker (the
  // sweep alone, with nothing read yet, would take the newest first).
  const uint32_t at = DataOffset(0);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {at, kChunk}, {at + kChunk, kChunk}, {at + 2 * kChunk, kChunk / 2}};
  EXPECT_EQ(expected, WatchedReads());
  EXPECT_TRUE(gWatch.onWorker);
  // While the first was read the other two waited, each for the one before
  // it; only the last carries an event and is left to the reader.
  ASSERT_EQ(2u, gWatch.queueAtFirstRead.size());
  const uint32_t second = gWatch.queueAtFirstRead[0].id;
  const std::vector<QueuedView> waiting = {{second, second - 1, kChunk, false, TRUE},
                                           {second + 1, second, kChunk / 2, true, FALSE}};
  EXPECT_EQ(waiting, gWatch.queueAtFirstRead);
  EXPECT_TRUE(ViewQueue().empty());
}

TEST_F(ReadWorker, AnOverlappedReadReturns997AndSetsTheEventWhenTheDataIsThere) {
  const std::vector<uint8_t> data = vread::NoiseData(kChunk * 3, 11);
  Make("a.vlm", {Data("big.bin", data)});
  HANDLE file = OpenIn(cdArchive_, "big.bin");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<uint8_t> buffer(kChunk * 2 + 100);
  OVERLAPPED overlapped{};
  overlapped.Offset = 1000;
  overlapped.hEvent = event;
  uint32_t count = 0xDEAD;

  // Held, the lock keeps the worker from taking anything up.
  EnterCriticalSection(&gArchiveLock);
  SetLastError(0);
  EXPECT_FALSE(VFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &count,
                             &overlapped));
  EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  EXPECT_EQ(0u, count);
  const std::vector<QueuedView> queued = ViewQueue();
  ASSERT_EQ(3u, queued.size());
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(i == 2, queued[i].hasEvent) << i;
    EXPECT_TRUE(queued[i].freeWhenDone) << i;  // the caller frees nothing
    EXPECT_EQ(i == 0 ? 0u : queued[i - 1].id, queued[i].afterId) << i;
  }
  // Closing the file at once leaves its requests their reference.
  EXPECT_TRUE(VFileCloseFile(file));
  files_.clear();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  LeaveCriticalSection(&gArchiveLock);

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kLongWait));
  CloseHandle(event);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 1000));

  // The read position did not move: a plain read starts at 0.
  HANDLE again = OpenIn(cdArchive_, "big.bin");
  ReadResult overlappedThenPlain = ReadOverlapped(again, 0, 10);
  const ReadResult plain = Read(again, 10);
  EXPECT_TRUE(plain.ok);
  EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.end(), data.begin()));
  EXPECT_TRUE(overlappedThenPlain.bytes == plain.bytes);
}

struct Span {
  const char* label;
  bool overlapped;  // at `offset`; else at the read position, after reading
                    // `offset` bytes from the start
  uint32_t offset;
  uint32_t length;
};

TEST_F(ReadWorker, ReadsThroughTheWorkerDeliverAndCountWhatDirectReadsDo) {
  // 200000 bytes end inside the second chunk of a read from 0.
  const std::vector<uint8_t> noise = vread::NoiseData(200000, 3);
  const std::vector<uint8_t> text = vread::TextData(300000, 5);
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  const vwriter::SectorPacker multi = vwriter::MultiMethodPacker(VCOMP_HUFFMAN | VCOMP_IMPLODE);
  Make("a.vlm", {Data("stored.bin", noise), Data("imploded.txt", text, &implode, true),
                 Data("multi.txt", text, &multi)});
  const Span spans[] = {
      {"the whole file and more, two and a half chunks", false, 0, kChunk * 5 / 2},
      {"within one sector (the read buffer)", false, 0, 100},
      {"the rest of the read buffer and more", false, 100, 5000},
      {"past the end, over several chunks", false, 150000, kChunk * 2},
      {"at the end", false, 300000, kChunk + 5},
      {"past the end, at an offset", true, 1000, kChunk * 3},
      {"at the end, at an offset", true, 300000, 10},
      {"far past the end, where positions would pass 32 bits", true, 0xFFFFFFF0u, kChunk * 2},
      {"a small read across a sector boundary", true, 4095, 2},
      {"exactly one chunk from a sector boundary", true, 8192, kChunk},
      {"one byte more than a chunk", true, 77, kChunk + 1},
  };
  for (const char* name : {"stored.bin", "imploded.txt", "multi.txt"}) {
    for (const Span& span : spans) {
      SCOPED_TRACE(std::string(name) + ": " + span.label);
      HANDLE cd = OpenIn(cdArchive_, name);
      HANDLE disk = OpenIn(diskArchive_, name);
      if (span.overlapped) {
        const ReadResult worker = ReadOverlapped(cd, span.offset, span.length);
        const ReadResult direct = Read(disk, span.length, &span.offset);
        EXPECT_TRUE(std::equal(direct.bytes.begin(), direct.bytes.end(), worker.bytes.begin()));
      } else {
        if (span.offset != 0) ExpectSame(Read(cd, span.offset), Read(disk, span.offset));
        ExpectSame(Read(cd, span.length), Read(disk, span.length));
        // Both read positions moved alike.
        ExpectSame(Read(cd, 3000), Read(disk, 3000));
      }
    }
  }
}

TEST_F(ReadWorker, SeveralReadersOnTwoArchivesGetTheBytesOfDirectReads) {
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  const vwriter::SectorPacker sound = vwriter::MultiMethodPacker(VCOMP_ADPCM_STEREO | VCOMP_HUFFMAN);
  const std::vector<vwriter::ArchiveFile> first = {
      Data("noise.bin", vread::NoiseData(400000, 1)),
      Data("text.txt", vread::TextData(250000, 2), &huffman, true),
      Data("imploded.txt", vread::TextData(180000, 3), &implode),
      Data("small.txt", vread::TextData(100, 4), nullptr, true)};
  const std::vector<vwriter::ArchiveFile> second = {
      Data("sound.wav", vread::SoundData(300000, 5), &sound),
      Data("cipher.bin", vread::NoiseData(140001, 6), nullptr, true),
      Data("imploded.txt", vread::TextData(90000, 7), &implode, true)};
  Make("first.vlm", first);
  HANDLE cdFirst = cdArchive_, diskFirst = diskArchive_;
  Make("second.vlm", second);
  HANDLE cdSecond = cdArchive_, diskSecond = diskArchive_;

  constexpr int kReaders = 6;
  constexpr int kRounds = 8;
  constexpr int kPieces = 5;
  std::atomic<int> mismatches{0};
  std::atomic<int> reads{0};
  auto reader = [&](int id) {
    std::mt19937 random(static_cast<uint32_t>(id) * 7919u + 1);
    for (int round = 0; round < kRounds; ++round) {
      const bool useFirst = random() % 2 == 0;
      const auto& files = useFirst ? first : second;
      const std::string& name = files[random() % files.size()].name;
      HANDLE cd = nullptr, disk = nullptr;
      if (!VFileOpenFile(useFirst ? cdFirst : cdSecond, name.c_str(), 0, &cd) ||
          !VFileOpenFile(useFirst ? diskFirst : diskSecond, name.c_str(), 0, &disk)) {
        ++mismatches;
        return;
      }
      const uint32_t size = VFileGetFileSize(cd, nullptr);
      for (int piece = 0; piece < kPieces; ++piece) {
        const uint32_t length = random() % 3 == 0 ? random() % 5000 + 1 : random() % (kChunk * 3 / 2) + 1;
        const uint32_t offset = static_cast<uint32_t>(random() % (size + 1));
        std::vector<uint8_t> viaWorker(length), direct(length);
        uint32_t countWorker = 0, countDirect = 0;
        if (random() % 2 == 0) {
          // At the read positions, which move alike.
          const BOOL a = VFileReadFile(cd, viaWorker.data(), length, &countWorker, nullptr);
          const BOOL b = VFileReadFile(disk, direct.data(), length, &countDirect, nullptr);
          if (a != b || countWorker != countDirect) ++mismatches;
        } else {
          HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
          OVERLAPPED overlapped{};
          overlapped.Offset = offset;
          overlapped.hEvent = event;
          VFileReadFile(cd, viaWorker.data(), length, nullptr, &overlapped);
          if (WaitForSingleObject(event, kLongWait) != WAIT_OBJECT_0) ++mismatches;
          CloseHandle(event);
          overlapped.hEvent = nullptr;
          VFileReadFile(disk, direct.data(), length, &countDirect, &overlapped);
        }
        countDirect = std::min(countDirect, length);
        if (!std::equal(direct.begin(), direct.begin() + countDirect, viaWorker.begin())) ++mismatches;
        ++reads;
      }
      VFileCloseFile(cd);
      VFileCloseFile(disk);
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kReaders; ++id) threads.emplace_back(reader, id);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(kReaders * kRounds * kPieces, reads.load());
  EXPECT_TRUE(ViewQueue().empty());
}

TEST_F(ReadWorker, TheHostFileIsReadInSweepOrder) {
  const uint32_t kSector = 4096;
  const std::vector<uint8_t> data = vread::NoiseData(256 * kSector, 9);
  Make("a.vlm", {Data("big.bin", data)});
  HANDLE file = OpenIn(cdArchive_, "big.bin");
  const uint32_t at = DataOffset(0);

  // The worker last read sector 100 of the file (estimated at half that).
  ReadOverlapped(file, 100 * kSector, kSector);
  WatchArchive(cdArchive_);

  // Asked for in this order, all at once (the lock held while queueing):
  const uint32_t asked[] = {25, 150, 110, 50, 200};
  std::vector<HANDLE> events;
  std::vector<std::vector<uint8_t>> buffers(5, std::vector<uint8_t>(kSector));
  std::vector<OVERLAPPED> overlapped(5);
  EnterCriticalSection(&gArchiveLock);
  for (size_t i = 0; i < 5; ++i) {
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped[i].Offset = asked[i] * kSector;
    overlapped[i].hEvent = events.back();
    EXPECT_FALSE(VFileReadFile(file, buffers[i].data(), kSector, nullptr, &overlapped[i]));
  }
  LeaveCriticalSection(&gArchiveLock);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[i], kLongWait));
    CloseHandle(events[i]);
    EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), data.begin() + asked[i] * kSector));
  }
  // Forward from one sector behind the last estimate (sector 50 of the
  // file's positions halved): 110, 150, 200; then wrapped round: 25, 50.
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t sector : {110u, 150u, 200u, 25u, 50u}) expected.emplace_back(at + sector * kSector, kSector);
  EXPECT_EQ(expected, WatchedReads());
}

TEST_F(ReadWorker, TheWorkerEndsAtExitBeforeTheStartUpObjectsGo) {
  Save(cd_.File("a.vlm"), Build({Data("big.bin", vread::NoiseData(kChunk * 4, 2))}));
  for (const char* mode : {"busy", "idle"}) {
    SCOPED_TRACE(mode);
    vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("read_worker_child"),
                                               {mode, WindowsPath(cd_.File("a.vlm"))});
    ASSERT_TRUE(child.started);
    EXPECT_EQ(0, child.exitCode) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("worker started: yes\n")) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("after exit: 1 2 3 4 5 6 7 8\n")) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("worker ended: yes\n")) << child.output;
  }
}

}  // namespace
