// CreateFileMappingA, MapViewOfFile and UnmapViewOfFile over mmap(2).
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "files_internal.h"

namespace {

constexpr uint64_t kAllocationGranularity = 64 * 1024;
constexpr DWORD kPageWriteCopy = 0x08;

struct MappingObject {
  vposix::HandleHeader header;  // first: the handle is the object's address
  int descriptor;               // our own, so the file's handle may close first
  uint64_t size;
};

// Runs through CloseHandle once the handle has left the register. The cast back holds because the
// header is the first member. Closing the descriptor leaves existing views intact, since mmap
// keeps its own reference to the file.
BOOL CloseMapping(vposix::HandleHeader* header) {
  MappingObject* mapping = reinterpret_cast<MappingObject*>(header);
  close(mapping->descriptor);
  delete mapping;
  return TRUE;
}

// Every live view: its first byte -> its length.
std::mutex viewsLock;
// Ordered by address, so that UnmapViewOfFile can find a view from any address inside it. Use it
// only with viewsLock held.
std::map<uintptr_t, size_t>& Views() {
  static auto* views = new std::map<uintptr_t, size_t>();
  return *views;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 0x10000 give 0x100010000.
uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
  (void)security;
  // The low byte holds the page protection and the rest the section flags: 0x08000002 splits into
  // PAGE_READONLY and SEC_COMMIT.
  const DWORD page = protection & 0xFFu;
  const DWORD section = protection & ~0xFFu;
  const bool writable = page == PAGE_READWRITE || page == kPageWriteCopy;
  if (file == INVALID_HANDLE_VALUE || name != nullptr || (page != PAGE_READONLY && !writable) ||
      (section != 0 && section != SEC_COMMIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A writable mapping needs a handle that may write (5 otherwise, as the
  // system says); this layer makes read-only ones only.
  const int descriptor =
      vposix::DuplicateDescriptor(file, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ);
  // From here on the duplicate belongs to this function, and each failure below must close it
  // until CloseMapping takes over.
  if (descriptor < 0) return nullptr;
  if (writable) {
    close(descriptor);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat info;
  if (fstat(descriptor, &info) != 0) {
    // errno is translated before close, which may overwrite it.
    SetLastError(vposix::ErrorFromErrno(errno, nullptr));
    close(descriptor);
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  uint64_t size = Join(maximumSizeHigh, maximumSizeLow);
  // For a file of 10000 bytes, a maximum of 0 becomes 10000, 4096 stays 4096 and 20000 fails with
  // ERROR_NOT_ENOUGH_MEMORY. Size is still 0 below only when the file is empty too, and mmap
  // cannot map zero bytes.
  if (size == 0) size = fileSize;
  DWORD error = ERROR_SUCCESS;
  if (size == 0) error = ERROR_FILE_INVALID;
  else if (size > fileSize) error = ERROR_NOT_ENOUGH_MEMORY;
  MappingObject* mapping = nullptr;
  if (error == ERROR_SUCCESS) {
    mapping = new (std::nothrow) MappingObject();
    if (mapping == nullptr) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != ERROR_SUCCESS) {
    close(descriptor);
    SetLastError(error);
    return nullptr;
  }
  mapping->descriptor = descriptor;
  mapping->size = size;
  // Once registered, the object and its descriptor are released by CloseMapping. A failed
  // registration leaves both here to undo, with the error already set by RegisterHandle.
  if (vposix::RegisterHandle(&mapping->header, vposix::kHandleMapping, CloseMapping) == nullptr) {
    close(descriptor);
    delete mapping;
    return nullptr;
  }
  // Clears any earlier error, because callers of this API customarily check the last error even
  // after success, to learn whether a mapping already existed.
  SetLastError(ERROR_SUCCESS);
  return mapping;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
  auto* mapping =
      reinterpret_cast<MappingObject*>(vposix::LookUpHandle(handle, vposix::kHandleMapping));
  if (mapping == nullptr) return nullptr;
  if ((access & FILE_MAP_WRITE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if ((access & (FILE_MAP_READ | FILE_MAP_COPY)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t offset = Join(offsetHigh, offsetLow);
  // An offset of 65536 passes and 4096 does not, even where pages are 4 KB. The check also gives
  // mmap the page-aligned offset it requires.
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Comparing with what is left after the offset avoids the sum offset + bytes, which could wrap.
  // In a mapping of 100000 bytes, offset 65536 leaves 34464: 0 bytes maps all of those, and 34465
  // is refused.
  if (bytes == 0) {
    if (offset >= mapping->size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    bytes = static_cast<SIZE_T>(mapping->size - offset);
  } else if (offset > mapping->size || bytes > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool copy = (access & FILE_MAP_COPY) != 0;
  // MAP_PRIVATE keeps writes to a FILE_MAP_COPY view in the process's own pages, so they do not
  // reach the file. When read and copy are both asked for, copy wins and the view is writable.
  void* view = mmap(nullptr, bytes, copy ? PROT_READ | PROT_WRITE : PROT_READ, MAP_PRIVATE,
                    mapping->descriptor, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> hold(viewsLock);
    Views()[reinterpret_cast<uintptr_t>(view)] = bytes;
  } catch (const std::bad_alloc&) {
    // A view missing from the table could not be ended by UnmapViewOfFile, so the pages are given
    // back at once.
    munmap(view, bytes);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return view;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t base = 0;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(viewsLock);
    std::map<uintptr_t, size_t>& views = Views();
    // upper_bound finds the first view that starts after the address, so only the one before it
    // can hold the address. With a view at 0x10000 of length 0x3000, 0x12FFF is found and 0x13000
    // is refused.
    auto after = views.upper_bound(at);
    if (after == views.begin() || at - std::prev(after)->first >= std::prev(after)->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    auto found = std::prev(after);
    base = found->first;
    length = found->second;
    // The entry goes before the pages do. In the other order, a new view could be mapped at the
    // freed address and recorded there, and this erase would then drop the new view's entry.
    views.erase(found);
  }
  munmap(reinterpret_cast<void*>(base), length);
  return TRUE;
}
