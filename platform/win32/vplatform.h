// The Win32 subset that the library calls: on Windows, the SDK itself.
// The POSIX twin of this header is platform/posix/vplatform.h.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Whether the process has one thread, as far as the platform can tell
// cheaply: Windows keeps no such flag, so this says no and callers take
// their locks. The POSIX twin asks the C library.
static inline BOOL VPlatformOneThread(void) { return FALSE; }

// ---- Durable groups: calls of our own beside the system's ----------------------
// The twins of platform/posix/files.h's: a group of new files made durable
// before they are moved into place. Here each file is flushed by itself and
// each move is written through, as a single replacement does it: the
// system gives no cheaper way to make many files durable at once.
static inline void VPlatformFlushFiles(const HANDLE* files, DWORD count, DWORD* codes) {
  for (DWORD i = 0; i < count; ++i) {
    codes[i] = NO_ERROR;
    if (FlushFileBuffers(files[i])) continue;
    const DWORD code = GetLastError();
    codes[i] = code != NO_ERROR ? code : ERROR_WRITE_FAULT;
  }
}
static inline BOOL VPlatformMoveFlushed(LPCSTR from, LPCSTR to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
// The moves were written through: nothing is left to do.
static inline BOOL VPlatformFlushFolders(const char* const* folders, DWORD count) {
  (void)folders;
  (void)count;
  return TRUE;
}
