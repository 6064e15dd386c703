// The register of live kernel object handles and CloseHandle.
#include <mutex>
#include <new>
#include <unordered_set>

#include "vplatform.h"

namespace {
constexpr uint32_t kHandleMagic = 0x48444C45;  // marks a live object header

// Guards the set of live handles, and the header checks of LookUpHandle and KindOfHandle run under
// it too. It is not recursive, so nothing called while it is held may come back into the register.
std::mutex registerLock;
// Never destroyed: handles may be closed by exit handlers of other objects.
std::unordered_set<const void*>& LiveHandles() {
  static auto* live = new std::unordered_set<const void*>();
  return *live;
}
}  // namespace

namespace vposix {
HANDLE RegisterHandle(HandleHeader* header, HandleKind kind, BOOL (*close)(HandleHeader*)) {
  header->magic = kHandleMagic;
  header->kind = kind;
  header->close = close;
  // The header is complete before its address goes into the set, so a lookup on another thread
  // cannot find a half-filled one.
  try {
    std::lock_guard<std::mutex> hold(registerLock);
    LiveHandles().insert(header);
  } catch (const std::bad_alloc&) {
    header->magic = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return header;
}

HandleHeader* LookUpHandle(HANDLE handle, HandleKind kind) {
  std::lock_guard<std::mutex> hold(registerLock);
  auto* header = static_cast<HandleHeader*>(handle);
  // The set is asked first: when the address is not in it, the || stops there and the memory
  // behind a foreign or stale handle is not read.
  if (LiveHandles().count(header) == 0 || header->magic != kHandleMagic || header->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return header;
}

uint32_t KindOfHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(registerLock);
  auto* header = static_cast<HandleHeader*>(handle);
  if (LiveHandles().count(header) == 0 || header->magic != kHandleMagic) return 0;
  return header->kind;
}
}  // namespace vposix

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentProcess()) return TRUE;
  auto* header = static_cast<vposix::HandleHeader*>(handle);
  {
    std::lock_guard<std::mutex> hold(registerLock);
    // The erase decides between two threads closing the same handle: one removes the entry and
    // goes on, the other gets 0 and fails, so the object is released once.
    if (LiveHandles().erase(header) == 0 || header->magic != kHandleMagic) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // The lock is already free here, so the object's close function may itself use the register.
  // Nothing may touch the header after that call, since the function may delete the object, as
  // CloseMapping does.
  header->magic = 0;
  return header->close(header);
}
