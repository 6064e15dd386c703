// A child process for the memory manager's tests. The first argument names
// what it does; it prints what it finds, one "name: value" line each.
//   options D P       writes "Debug Memory" = D and "Protect Memory" = P
//   fatal-size        asks for 2^31 bytes
//   debug-fills       fill patterns and guard words (Debug Memory on)
//   debug-overrun     writes one byte past a block, then releases it
//   protect-layout    where blocks end (Protect Memory on)
//   protect-overrun   writes one byte past a block (Protect Memory on)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem/mem.h"

namespace {

constexpr char kSite[] = "MemChild";

bool All(const uint8_t* bytes, uint32_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[i] != value) return false;
  return true;
}

// The manager's bytes around a payload, and a released payload, are poisoned
// under the address sanitizer: they are read with its raw helpers.
uint8_t FlagsOf(const uint8_t* payload) {
  uint8_t flags = 0;
  RawCopy(&flags, payload - 5, 1);
  return flags;
}

bool Released(const uint8_t* bytes, uint32_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t byte = 0;
    RawCopy(&byte, bytes + i, 1);
    if (byte != value) return false;
  }
  return true;
}

uint32_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

int WriteOptions(const char* debug, const char* protect) {
  uint32_t d = static_cast<uint32_t>(std::strtoul(debug, nullptr, 10));
  uint32_t p = static_cast<uint32_t>(std::strtoul(protect, nullptr, 10));
  bool ok = VRegSaveValue("Internal", "Debug Memory", 0, d) &&
            VRegSaveValue("Internal", "Protect Memory", 0, p);
  std::printf("written: %s\n", ok ? "yes" : "no");
  return ok ? 0 : 2;
}

int FatalSize() {
  void* block = VMemAlloc(0x80000000u, kSite, 1, 0);
  std::printf("returned: %p\n", block);
  return 0;
}

int DebugFills() {
  const uint32_t size = 37;
  uint8_t* keep = static_cast<uint8_t*>(VMemAlloc(8, kSite, 2, 0));  // keeps the heap
  uint8_t* fresh = static_cast<uint8_t*>(VMemAlloc(size, kSite, 2, 0));
  std::printf("fresh fill: %s\n", All(fresh, size, 0xEE) ? "EE" : "other");
  std::printf("guard: %04X flag: %d\n", RawLoad16(fresh + size), (FlagsOf(fresh) & BLOCK_GUARD) != 0);
  VMemFree(fresh, kSite, 3, 0);
  std::printf("released fill: %s\n", Released(fresh, size, 0xDD) ? "DD" : "other");

  uint8_t* zeroed = static_cast<uint8_t*>(VMemAlloc(size, kSite, 2, VMEM_ZERO));
  std::printf("zero flag: %s\n", All(zeroed, size, 0) ? "00" : "other");

  // A large block ends just before a page boundary, as close as the payload
  // alignment (4 bytes on 32-bit, 8 on 64-bit) allows.
  const uint32_t largeSize = 70001;
  uint8_t* large = static_cast<uint8_t*>(VMemAlloc(largeSize, kSite, 4, 0));
  uintptr_t end = reinterpret_cast<uintptr_t>(large) + largeSize;
  uintptr_t toBoundary = (PageSize() - end % PageSize()) % PageSize();
  std::printf("large: fill %s, near boundary %d, aligned %d\n",
              All(large, largeSize, 0xEE) ? "EE" : "other", toBoundary < kPayloadAlignment,
              reinterpret_cast<uintptr_t>(large) % kPayloadAlignment == 0);
  std::printf("frees: %d %d %d\n", VMemFree(zeroed, kSite, 5, 0), VMemFree(large, kSite, 5, 0),
              VMemFree(keep, kSite, 5, 0));
  return 0;
}

int DebugOverrun() {
  uint8_t* keep = static_cast<uint8_t*>(VMemAlloc(8, kSite, 6, 0));
  uint8_t* block = static_cast<uint8_t*>(VMemAlloc(10, kSite, 6, 0));
  const uint8_t overrun = 0x55;
  RawCopy(block + 10, &overrun, 1);  // past the payload: poisoned under the sanitizer
  std::printf("overrun written\n");
  std::fflush(stdout);
  SetLastError(0);
  int released = VMemFree(block, kSite, 7, 0);
  std::printf("free: %d error: 0x%08X\n", released, static_cast<unsigned>(GetLastError()));
  std::printf("block free: %d\n", (FlagsOf(block) & BLOCK_FREE) != 0);
  // Released means released: a second call is refused.
  SetLastError(0);
  int again = VMemFree(block, kSite, 8, 0);
  std::printf("again: %d error: 0x%08X\n", again, static_cast<unsigned>(GetLastError()));
  VMemFree(keep, kSite, 9, 0);
  return 0;
}

int ProtectLayout() {
  const uint32_t sizes[] = {0, 1, 3, 5, 100, 4095, 4096, 4097, 65192};
  uint32_t page = PageSize();
  int bad = 0;
  for (uint32_t size : sizes) {
    uint8_t* block = static_cast<uint8_t*>(VMemAlloc(size, kSite, 10, 0));
    uintptr_t end = reinterpret_cast<uintptr_t>(block) + size;
    if (end % page != 0 || FlagsOf(block) != (BLOCK_LARGE | BLOCK_LARGE_HEADER)) {
      std::printf("misplaced: %u\n", static_cast<unsigned>(size));
      ++bad;
    }
    std::memset(block, 0x5A, size);
    if (VMemFree(block, kSite, 11, 0) != 1) ++bad;
  }
  std::printf("layout: %s\n", bad == 0 ? "ok" : "bad");
  return 0;
}

int ProtectOverrun() {
  volatile uint8_t* block = static_cast<volatile uint8_t*>(VMemAlloc(100, kSite, 12, 0));
  block[99] = 1;
  std::printf("writing past\n");
  std::fflush(stdout);
  block[100] = 1;
  std::printf("survived\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* what = argv[1];
  if (std::strcmp(what, "options") == 0 && argc == 4) return WriteOptions(argv[2], argv[3]);
  if (std::strcmp(what, "fatal-size") == 0) return FatalSize();
  if (std::strcmp(what, "debug-fills") == 0) return DebugFills();
  if (std::strcmp(what, "debug-overrun") == 0) return DebugOverrun();
  if (std::strcmp(what, "protect-layout") == 0) return ProtectLayout();
  if (std::strcmp(what, "protect-overrun") == 0) return ProtectOverrun();
  return 2;
}
