// Stand-ins for the check's views of the host file and for its
// CryptHashData, which record what the check asked of them and can refuse a
// view: the figures that show its memory stays bounded, and the fault that
// a view which cannot be made must answer with no verdict.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "file/authenticate.h"

namespace vauth {

struct ViewRecord {
  int made = 0;      // views the system gave
  int unmapped = 0;
  int live = 0;      // views made and not yet unmapped
  int mostLive = 0;
  SIZE_T longest = 0;  // the longest view asked for
  int refuse = 0;      // refuse this view (1: the first asked for); 0: none
  int asked = 0;
  std::vector<DWORD> hashed;  // the length of each CryptHashData
  decltype(&CryptHashData) hashData = nullptr;
};
inline ViewRecord* gViews = nullptr;

inline LPVOID WINAPI RecordMapView(HANDLE mapping, DWORD access, DWORD high, DWORD low,
                                   SIZE_T bytes) {
  ++gViews->asked;
  gViews->longest = std::max(gViews->longest, bytes);
  if (gViews->asked == gViews->refuse) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LPVOID view = MapViewOfFile(mapping, access, high, low, bytes);
  if (view != nullptr) {
    ++gViews->made;
    gViews->mostLive = std::max(gViews->mostLive, ++gViews->live);
  }
  return view;
}

inline BOOL WINAPI RecordUnmapView(LPCVOID view) {
  ++gViews->unmapped;
  --gViews->live;
  return UnmapViewOfFile(view);
}

inline const FileViewCalls kRecordingViews{RecordMapView, RecordUnmapView};

inline BOOL WINAPI RecordHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  gViews->hashed.push_back(length);
  return gViews->hashData(hash, data, length, flags);
}

// The system's loader, but CryptHashData is recorded.
inline FARPROC WINAPI FindRecordingHash(HMODULE module, LPCSTR name) {
  const FARPROC found = GetProcAddress(module, name);
  if (found == nullptr || strcmp(name, "CryptHashData") != 0) return found;
  gViews->hashData =
      reinterpret_cast<decltype(&CryptHashData)>(reinterpret_cast<void (*)(void)>(found));
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&RecordHashData));
}

inline const CryptoLoader kHashRecordingLoader{LoadLibraryA, FindRecordingHash, FreeLibrary};

// The bounds every check must keep: one view at a time, none longer than
// kAuthViewBytes and the system's allocation granularity, every view
// unmapped, no hashed piece longer than kAuthViewBytes.
inline void ExpectBoundedViews(const ViewRecord& record, const char* label) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_LE(record.mostLive, 1) << label;
  EXPECT_LE(record.longest, SIZE_T{kAuthViewBytes} + system.dwAllocationGranularity) << label;
  EXPECT_EQ(record.made, record.unmapped) << label;
  for (DWORD length : record.hashed) EXPECT_LE(length, kAuthViewBytes) << label;
}

}  // namespace vauth
