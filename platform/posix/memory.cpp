// Virtual memory on mmap: reservations are PROT_NONE mappings without swap
// reserve, commits change the pages' protection, releases unmap (or, for a
// sub-reservation, map fresh inaccessible pages over the range so that it
// stays part of the enclosing reservation and its old contents are gone).
//
// The table of reservations: each top-level reservation by start address,
// with its sub-reservations by start address. One lock guards it; the calls
// are rare next to the work done in the memory they hand out.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>

#include "fault_hook.h"
#include "vplatform.h"

namespace {

constexpr uintptr_t kGranularity = 0x10000;

struct Reservation {
  uintptr_t size = 0;
  std::map<uintptr_t, uintptr_t> subs;  // start -> size
};

std::mutex tableLock;
std::map<uintptr_t, Reservation>& Table() {
  static std::map<uintptr_t, Reservation>* table = new std::map<uintptr_t, Reservation>();
  return *table;
}

uintptr_t PageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

uintptr_t RoundDown(uintptr_t value, uintptr_t unit) { return value & ~(unit - 1); }
uintptr_t RoundUp(uintptr_t value, uintptr_t unit) { return (value + unit - 1) & ~(unit - 1); }

int ProtectionBits(DWORD protection) {
  switch (protection) {
    case PAGE_READONLY:
      return PROT_READ;
    case PAGE_READWRITE:
      return PROT_READ | PROT_WRITE;
    default:
      return PROT_NONE;
  }
}

bool KnownProtection(DWORD protection) {
  return protection == PAGE_NOACCESS || protection == PAGE_READONLY || protection == PAGE_READWRITE;
}

// The top-level reservation holding [start, end), or the table's end.
std::map<uintptr_t, Reservation>::iterator Holding(uintptr_t start, uintptr_t end) {
  auto& table = Table();
  auto it = table.upper_bound(start);
  if (it == table.begin()) return table.end();
  --it;
  if (end > it->first + it->second.size) return table.end();
  return it;
}

// Whether [start, end) meets a sub-reservation of `reservation`.
bool MeetsSub(const Reservation& reservation, uintptr_t start, uintptr_t end) {
  auto it = reservation.subs.lower_bound(start);
  if (it != reservation.subs.end() && it->first < end) return true;
  if (it == reservation.subs.begin()) return false;
  --it;
  return it->first + it->second > start;
}

// Whether [start, end) lies inside one sub-reservation or outside all of them.
bool WithinOneSubOrNone(const Reservation& reservation, uintptr_t start, uintptr_t end) {
  auto it = reservation.subs.upper_bound(start);
  if (it != reservation.subs.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second > start) return end <= before->first + before->second;
  }
  return it == reservation.subs.end() || it->first >= end;
}

// Maps fresh inaccessible pages without swap reserve over [start, start + size).
bool MapInaccessible(uintptr_t start, uintptr_t size, int extraFlags) {
  void* got = mmap(reinterpret_cast<void*>(start), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | extraFlags, -1, 0);
  return got != MAP_FAILED;
}

// A new top-level reservation anywhere, 64 KB aligned; 0 when there is no room.
uintptr_t ReserveAnywhere(uintptr_t size) {
  uintptr_t span = size + kGranularity;
  void* got = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED) return 0;
  uintptr_t raw = reinterpret_cast<uintptr_t>(got);
  uintptr_t start = RoundUp(raw, kGranularity);
  if (start > raw) munmap(got, start - raw);
  uintptr_t tail = raw + span - (start + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + size), tail);
  return start;
}

// Reserves [start, start + size): inside an existing reservation as a
// sub-reservation, otherwise as a new top-level one. Sets the error on failure.
bool ReserveAt(uintptr_t start, uintptr_t size) {
  auto& table = Table();
  auto holder = Holding(start, start + size);
  if (holder != table.end()) {
    if (MeetsSub(holder->second, start, start + size)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return false;
    }
    holder->second.subs[start] = size;
    return true;
  }
  // Not inside one: it must not overlap any reservation of ours either.
  auto after = table.lower_bound(start);
  bool overlaps = (after != table.end() && after->first < start + size);
  if (after != table.begin()) {
    auto before = std::prev(after);
    overlaps = overlaps || before->first + before->second.size > start;
  }
  if (overlaps || !MapInaccessible(start, size, MAP_FIXED_NOREPLACE)) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_ADDRESS);
    return false;
  }
  table[start].size = size;
  return true;
}

bool Commit(uintptr_t start, uintptr_t size, DWORD protection) {
  if (mprotect(reinterpret_cast<void*>(start), size, ProtectionBits(protection)) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  if (vposix::FaultFails(vposix::FaultFor(vposix::kFaultVirtualAlloc, type))) return nullptr;
  if (size == 0 || (type & ~static_cast<DWORD>(MEM_RESERVE | MEM_COMMIT)) != 0 ||
      (type & (MEM_RESERVE | MEM_COMMIT)) == 0 || !KnownProtection(protection)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
  if (wanted + size < wanted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(tableLock);
  bool reserve = (type & MEM_RESERVE) != 0 || address == nullptr;
  uintptr_t start;
  uintptr_t end;
  if (reserve) {
    if (address == nullptr) {
      end = RoundUp(size, PageSize());
      start = ReserveAnywhere(end);
      if (start == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      Table()[start].size = end;
      end += start;
    } else {
      start = RoundDown(wanted, kGranularity);
      end = RoundUp(wanted + size, PageSize());
      if (!ReserveAt(start, end - start)) return nullptr;
    }
    if ((type & MEM_COMMIT) == 0) return reinterpret_cast<LPVOID>(start);
  } else {
    start = RoundDown(wanted, PageSize());
    end = RoundUp(wanted + size, PageSize());
    auto holder = Holding(start, end);
    if (holder == Table().end() || !WithinOneSubOrNone(holder->second, start, end)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
  }
  if (!Commit(start, end - start, protection)) return nullptr;
  return reinterpret_cast<LPVOID>(start);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  if (address == nullptr || (type != MEM_RELEASE && type != MEM_DECOMMIT) ||
      (type == MEM_RELEASE && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> hold(tableLock);
  auto& table = Table();
  auto holder = Holding(start, start + 1);
  if (holder == table.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  Reservation& reservation = holder->second;
  auto sub = reservation.subs.find(start);
  if (type == MEM_RELEASE) {
    if (sub != reservation.subs.end()) {
      if (!MapInaccessible(start, sub->second, MAP_FIXED)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      reservation.subs.erase(sub);
      return TRUE;
    }
    if (holder->first != start) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(address, reservation.size);
    table.erase(holder);
    return TRUE;
  }
  // Decommit: size 0 means the whole (sub-)reservation that starts here.
  uintptr_t end;
  if (size == 0) {
    if (sub != reservation.subs.end()) {
      end = start + sub->second;
    } else if (holder->first == start) {
      end = start + reservation.size;
    } else {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
  } else {
    end = RoundUp(start + size, PageSize());
    start = RoundDown(start, PageSize());
    if (end > holder->first + reservation.size || !WithinOneSubOrNone(reservation, start, end)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
  }
  if (!MapInaccessible(start, end - start, MAP_FIXED)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr) return;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = static_cast<DWORD>(PageSize());
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(kGranularity);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFFFFFEFFFF});
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = static_cast<DWORD>(kGranularity);
}
