// ---- File mappings (mapping.cpp) --------------------------------------------
// Read-only mappings of whole files or parts of them, as kernel handles
// (vposix::kHandleMapping) closed with CloseHandle. A mapping keeps its own
// hold on the file, and a view keeps its pages, so either may outlive the
// handles it came from; a view ends with UnmapViewOfFile.
// Not supported: mappings without a file, named mappings (both 87), and any
// protection but PAGE_READONLY (87; a writable one on a handle without
// write access fails with 5 first, as on the system), optionally with
// SEC_COMMIT.
#pragma once

#define SEC_COMMIT 0x08000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004

#define ERROR_MAPPED_ALIGNMENT 1132L

// A mapping of `file` (a file handle opened with GENERIC_READ, else 5) of the
// given maximum size, 0 meaning the file's size. Null on failure: 6 for a
// handle that is not a live file, ERROR_FILE_INVALID for an empty file with
// size 0, ERROR_NOT_ENOUGH_MEMORY for a size beyond the file's end (a
// read-only file cannot grow).
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
// Maps `bytes` of the mapping from the offset (a multiple of the 64 KB
// allocation granularity, else ERROR_MAPPED_ALIGNMENT); 0 bytes maps to the
// mapping's end. FILE_MAP_READ, or FILE_MAP_COPY for private writable pages;
// any write access fails with 5. A range beyond the mapping fails with 5, an
// offset at or beyond its end with 0 bytes with 87. Null on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
// Ends the view that holds `address`; FALSE with ERROR_INVALID_ADDRESS when
// no view does.
BOOL UnmapViewOfFile(LPCVOID address);
