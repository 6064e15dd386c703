// The current process: version, handles, exit and timing.
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <cstdio>

#include "vplatform.h"

namespace {
// The pseudo-handle of the current process, as on Windows.
HANDLE const currentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

// The build fills the high word, the minor version the second byte, the major the lowest:
// 0x23F00206.
DWORD GetVersion(void) {
  // Version 6.2, build 9200: an NT system (top bit clear).
  return (9200u << 16) | (2u << 8) | 6u;
}

HANDLE GetCurrentProcess(void) { return currentProcess; }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  // Child handles are taken first, since the test below refuses every handle but the
  // pseudo-handle.
  if (code != nullptr && vposix::KindOfHandle(process) == vposix::kHandleProcess) {
    return vposix::ChildExitCode(process, code);
  }
  if (process != currentProcess || code == nullptr) {
    SetLastError(process != currentProcess ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *code = STILL_ACTIVE;  // a process asking about itself is running
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT code) {
  // A child's handle from CreateProcessA is refused too.
  if (process != currentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // _exit flushes no stdio buffers and runs no atexit handlers, so buffered output would be lost
  // without this.
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

void ExitProcess(UINT code) {
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

void Sleep(DWORD milliseconds) {
  struct timespec delay;
  delay.tv_sec = milliseconds / 1000;
  delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal ends nanosleep early with the time left in delay, so the next round sleeps only the
  // rest.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

DWORD GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Summed in 64 bits, then cut to 32: the count wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
