// The archive module's one way of reading a host file: every byte asked for,
// or the fatal error report.
#pragma once

#include <stdint.h>

#include "vapi.h"

// Position that means "where the handle stands now": no seek is made.
constexpr uint32_t kReadAtCurrent = 0xFFFFFFFFu;

// Reads `count` bytes at `position` (or at the current place for
// kReadAtCurrent) into `buffer` and returns only when all of them came.
// *lastPosition is the caller's record of where the handle's file pointer
// stands; the seek is skipped when `position` equals it, and afterwards it
// holds position + bytes read, or kReadAtCurrent (unknown) after a read in
// place or one that ends beyond 32 bits. *bytesRead receives the count
// the system read delivered. A failed or short read shows the fatal report
// (the system's last-error code, `name` as a data file, exit code 1); should
// the report return, the read starts again from the seek. A null
// lastPosition or bytesRead, or a null buffer for a count above 0, is
// reported the same way with code 87. Takes no lock: one
// user per handle and remembered position at a time.
void ReadAt(HANDLE handle, uint32_t position, uint32_t* lastPosition, void* buffer,
            uint32_t count, uint32_t* bytesRead, const char* name);

// The number of system reads ReadAt has made in this process, so that tests
// can see how often the archive module goes to the host file.
uint64_t ReadAtSystemReads();

// Tests and benchmarks can watch where the host files are read: the observer
// (null: none) is called from the reading thread before each system read,
// with the handle, the position read from (for a read in place the
// remembered position, kReadAtCurrent when that is unknown) and the count.
using ReadAtObserver = void (*)(HANDLE handle, uint32_t position, uint32_t count);
void SetReadAtObserver(ReadAtObserver observer);
