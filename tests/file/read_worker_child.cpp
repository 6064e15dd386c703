// Reads archives on a CD-ROM drive through the read worker:
//   read_worker_child busy PATH   returns from main with eight overlapped
//                                 reads of "big.bin" still queued
//   read_worker_child idle PATH   returns from main after one read, the
//                                 worker waiting for work
//   read_worker_child close PATH  while the worker reads "text.txt" for a
//                                 waiting reader, closes that file and
//                                 "other.txt" (both 1000 bytes, see below)
// After the exit handling it prints the start-up objects' events and whether
// the worker thread has ended. "close" prints "bytes: ok" when the reader got
// its bytes, "cache emptied: yes" and "reopened: ok" when new records of the
// two files read theirs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "file/read_at.h"
#include "file/read_worker.h"
#include "file/startup_objects.h"

namespace {

// Registered before the library's objects exist, so it runs after all of
// their clean-ups (and after the worker's stop).
void AfterExitHandling() {
  size_t count = 0;
  const StartupEvent* events = StartupEvents(&count);
  std::printf("after exit:");
  for (size_t i = 0; i < count; ++i) std::printf(" %d", events[i]);
  std::printf("\n");
  DWORD code = 0;
  HANDLE worker = ReadWorkerThreadHandle();
  const bool ended = worker != nullptr && GetExitCodeThread(worker, &code) && code != STILL_ACTIVE;
  std::printf("worker ended: %s\n", ended ? "yes" : "no");
  std::fflush(stdout);
}

struct EarlyObserver {
  EarlyObserver() { std::atexit(AfterExitHandling); }
};
__attribute__((init_priority(101))) EarlyObserver earlyObserver;

constexpr uint32_t kReadSize = 0x40000;
// Kept for the process's life: the worker may still be filling them at exit.
uint8_t gBuffers[8][kReadSize];
OVERLAPPED gOverlapped[8];

// The bytes of "text.txt" and "other.txt": byte i of a file is
// (i * 7 + seed) mod 251, the seed 1 for text.txt, 2 for other.txt.
bool HasItsBytes(const uint8_t* bytes, uint32_t count, uint32_t seed) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != (i * 7 + seed) % 251) return false;
  }
  return true;
}

// The worker, at its first read of the archive, waits until the main thread
// has closed both files.
HANDLE gArchiveHandle = nullptr;
HANDLE gReading = nullptr;
HANDLE gClosed = nullptr;
void HoldTheWorker(HANDLE handle, uint32_t, uint32_t) {
  if (handle != gArchiveHandle) return;
  SetReadAtObserver(nullptr);
  SetEvent(gReading);
  WaitForSingleObject(gClosed, INFINITE);
}

int CloseWhileReading(HANDLE archive) {
  HANDLE file = nullptr, other = nullptr;
  if (!VFileOpenFile(archive, "text.txt", 0, &file) || !VFileOpenFile(archive, "other.txt", 0, &other)) {
    return 3;
  }
  gArchiveHandle = static_cast<ARCHIVEREC*>(archive)->handle;
  gReading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gClosed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetReadAtObserver(HoldTheWorker);
  // A small read goes into the file's read buffer; the file is shorter than
  // a sector, so the worker loads it through the archive's cache.
  uint8_t bytes[100] = {0};
  BOOL read = FALSE;
  std::thread reader([&] { read = VFileReadFile(file, bytes, sizeof bytes, nullptr, nullptr); });
  WaitForSingleObject(gReading, INFINITE);
  const BOOL closed = VFileCloseFile(file) && VFileCloseFile(other);
  SetEvent(gClosed);
  reader.join();
  std::printf("bytes: %s\n", closed && read && HasItsBytes(bytes, sizeof bytes, 1) ? "ok" : "FAILED");
  std::printf("cache emptied: %s\n",
              static_cast<ARCHIVEREC*>(archive)->cacheOwner == nullptr ? "yes" : "no");

  // New records, perhaps at the old addresses, read their own bytes.
  bool reopened = true;
  for (uint32_t seed : {2u, 1u}) {
    HANDLE again = nullptr;
    std::vector<uint8_t> whole(1000);
    reopened = reopened && VFileOpenFile(archive, seed == 1 ? "text.txt" : "other.txt", 0, &again) &&
               VFileReadFile(again, whole.data(), 1000, nullptr, nullptr) &&
               HasItsBytes(whole.data(), 1000, seed) && VFileCloseFile(again);
  }
  std::printf("reopened: %s\n", reopened ? "ok" : "FAILED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(argv[2], 0, 0, &archive)) {
    std::printf("cannot open: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  std::printf("worker started: %s\n", ReadWorkerThreadHandle() != nullptr ? "yes" : "no");
  std::fflush(stdout);
  if (std::strcmp(argv[1], "close") == 0) {
    const int result = CloseWhileReading(archive);
    VFileCloseArchive(archive);
    return result;
  }
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, "big.bin", 0, &file)) return 3;
  if (std::strcmp(argv[1], "busy") == 0) {
    for (int i = 0; i < 8; ++i) {
      gOverlapped[i].Offset = static_cast<DWORD>(i) * 0x8000u;
      gOverlapped[i].hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      VFileReadFile(file, gBuffers[i], kReadSize, nullptr, &gOverlapped[i]);
    }
  } else {
    uint32_t count = 0;
    if (!VFileReadFile(file, gBuffers[0], kReadSize, &count, nullptr)) return 4;
    Sleep(50);  // the worker goes back to its wait
  }
  return 0;
}
