// ---- Virtual memory and system information (memory.cpp) ---------------------
// Regions of address space are reserved without access, then committed page by
// page for reading and writing, as on Windows:
// - Reservations start at a 64 KB boundary (the allocation granularity) and
//   are rounded up to whole pages.
// - A reservation at a given address inside an existing reservation carves a
//   sub-reservation out of it (how a process keeps its regions in one arena);
//   the sub-reservation is then committed and released on its own, and its
//   release gives the range back to the enclosing reservation.
// - Committing pages that are already committed keeps their contents.
// Errors: ERROR_INVALID_PARAMETER (87) for a size of 0, unknown flags or a
// release with a size; ERROR_INVALID_ADDRESS (487) for a range outside every
// reservation, or a reservation that overlaps one; ERROR_NOT_ENOUGH_MEMORY (8)
// when the system has no room.
#pragma once

#define ERROR_INVALID_ADDRESS 487L

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

// MEM_RESERVE, MEM_COMMIT or both. A null address lets the system choose.
// Committing needs the range to lie inside one reservation unless MEM_RESERVE
// is given too. Returns the start of the region (a reservation's start is
// rounded down to 64 KB, a commit's to its page) or null.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection);
// MEM_RELEASE (size 0, the start of a reservation) or MEM_DECOMMIT (the pages
// of the range lose their contents and become inaccessible; size 0 means the
// whole reservation).
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

#define PROCESSOR_ARCHITECTURE_AMD64 9

// The page size of the system and the 64 KB allocation granularity.
void GetSystemInfo(LPSYSTEM_INFO info);
