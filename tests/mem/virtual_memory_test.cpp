// The virtual-memory calls the manager relies on, with Windows' results and
// error codes. The same source runs against the system under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "vapi.h"

namespace {

constexpr SIZE_T kGranularity = 0x10000;

uintptr_t Address(void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

TEST(VirtualMemory, SystemInfoGivesThePageSizeAnd64KBGranularity) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(0x10000u, info.dwAllocationGranularity);
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_EQ(0u, info.dwPageSize & (info.dwPageSize - 1));  // a power of two
}

TEST(VirtualMemory, ReserveCommitDecommitRelease) {
  uint8_t* region =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * kGranularity, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, region);
  EXPECT_EQ(0u, Address(region) % kGranularity);
  // A commit inside gives the page's start; the pages read zero and take writes.
  uint8_t* page =
      static_cast<uint8_t*>(VirtualAlloc(region + 5000, 100, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(region + 4096, page);
  EXPECT_EQ(0, page[0]);
  std::memset(page, 0x5A, 4096);
  // Committing again keeps the contents.
  ASSERT_EQ(page, VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(0x5A, page[4095]);
  // Decommitted pages come back zeroed.
  ASSERT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
  ASSERT_EQ(page, VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(0, page[0]);
  EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));

  uint8_t* both =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, both);
  EXPECT_EQ(0u, Address(both) % kGranularity);
  both[9999] = 1;
  EXPECT_TRUE(VirtualFree(both, 0, MEM_RELEASE));
}

TEST(VirtualMemory, RefusedCallsSetTheWindowsCodes) {
  uint8_t* region =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, kGranularity, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, region);
  SetLastError(0);
  EXPECT_EQ(nullptr, VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_NOACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(region, kGranularity, MEM_RELEASE));  // a release takes size 0
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(region + 4096, 0, MEM_RELEASE));  // not the reservation's start
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
  ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  // Committing in a range that is no longer reserved fails.
  SetLastError(0);
  EXPECT_EQ(nullptr, VirtualAlloc(region, 4096, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
}

// On 64-bit the manager keeps its regions in one arena: reservations at given
// addresses inside a reservation of its own (our POSIX layer's 64-bit case;
// Windows refuses them, and the 32-bit manager never asks).
TEST(VirtualMemory, SubReservationsInsideAnArena) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "32-bit: no arena";
  uint8_t* arena =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 8 * kGranularity, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, arena);
  uint8_t* inner = static_cast<uint8_t*>(
      VirtualAlloc(arena + 2 * kGranularity + 100, kGranularity, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_EQ(arena + 2 * kGranularity, inner);  // rounded down to 64 KB
  SetLastError(0);
  EXPECT_EQ(nullptr,
            VirtualAlloc(arena + 2 * kGranularity, kGranularity, MEM_RESERVE, PAGE_NOACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());  // overlaps
  ASSERT_NE(nullptr, VirtualAlloc(inner, 4096, MEM_COMMIT, PAGE_READWRITE));
  inner[0] = 7;
  // Its release empties the range, which stays part of the arena.
  ASSERT_TRUE(VirtualFree(inner, 0, MEM_RELEASE));
  uint8_t* again = static_cast<uint8_t*>(
      VirtualAlloc(inner, kGranularity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(inner, again);
  EXPECT_EQ(0, again[0]);
  EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(arena, 0, MEM_RELEASE));
}

}  // namespace
