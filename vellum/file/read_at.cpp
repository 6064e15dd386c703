// Positioned reads with the read-failure policy: all bytes or the fatal
// report.
#include "file/read_at.h"

#include <atomic>

namespace {
std::atomic<uint64_t> gSystemReads{0};
std::atomic<ReadAtObserver> gObserver{nullptr};

// Moves the handle to `position` from the file's start. The whole 32-bit
// offset is passed with a high word of 0, so that offsets of 2 GB and more
// are not taken as negative distances. Returns 0 or the failure's code.
DWORD SeekTo(HANDLE handle, uint32_t position) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(position), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return GetLastError();
  return NO_ERROR;
}

// Where the handle stands after `read` bytes at `position`, as the caller
// remembers it. After a read in place, or one that ends beyond 32 bits, the
// place is not known: kReadAtCurrent, which no positioned read equals, so
// the next one seeks. (The plain 32-bit sum would wrap onto a real offset
// and a read there would skip its seek and deliver other bytes.)
uint32_t PositionAfter(uint32_t position, DWORD read) {
  if (position == kReadAtCurrent || read > kReadAtCurrent - position) return kReadAtCurrent;
  return position + static_cast<uint32_t>(read);
}
}  // namespace

void ReadAt(HANDLE handle, uint32_t position, uint32_t* lastPosition, void* buffer,
            uint32_t count, uint32_t* bytesRead, const char* name) {
  // Missing pointers fail like a read that fails: the caller relies on
  // getting every byte or not coming back.
  bool arguments = lastPosition != nullptr && bytesRead != nullptr &&
                   (buffer != nullptr || count == 0);
  for (;;) {
    DWORD failure = arguments ? static_cast<DWORD>(NO_ERROR)
                              : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    if (failure == NO_ERROR && position != kReadAtCurrent && position != *lastPosition)
      failure = SeekTo(handle, position);
    if (failure == NO_ERROR) {
      DWORD read = 0;
      gSystemReads.fetch_add(1, std::memory_order_relaxed);
      if (ReadAtObserver observer = gObserver.load(std::memory_order_acquire)) {
        observer(handle, position != kReadAtCurrent ? position : *lastPosition, count);
      }
      BOOL ok = ReadFile(handle, buffer, count, &read, nullptr);
      *bytesRead = static_cast<uint32_t>(read);
      *lastPosition = PositionAfter(position, read);
      if (ok && read == count) return;
      // A read that ends early succeeds without a code of its own; the
      // report names the end of the file rather than some earlier code.
      failure = ok ? static_cast<DWORD>(ERROR_HANDLE_EOF) : GetLastError();
    }
    VErrDisplayError(failure, name, VERR_LINE_DATA_FILE, nullptr, FALSE, 1);
  }
}

uint64_t ReadAtSystemReads() { return gSystemReads.load(std::memory_order_relaxed); }

void SetReadAtObserver(ReadAtObserver observer) { gObserver.store(observer, std::memory_order_release); }
