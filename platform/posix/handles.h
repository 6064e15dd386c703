// ---- Kernel object handles (handles.cpp) --------------------------------------
// A HANDLE of a kernel object (a file, a thread, an event or a file mapping)
// is the address of the object, which begins with a
// vposix::HandleHeader: a magic word, the kind of object and the function that
// closes it. Live handles are registered, so that a foreign or stale handle is
// refused with ERROR_INVALID_HANDLE without being read.
#pragma once

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Closes a kernel object handle. The current-process pseudo handle needs no
// closing (TRUE). FALSE with ERROR_INVALID_HANDLE for anything not live.
BOOL CloseHandle(HANDLE handle);

namespace vposix {
enum HandleKind : uint32_t {
  kHandleFile = 1,
  kHandleThread = 2,
  kHandleEvent = 3,
  kHandleMapping = 4,
  kHandleProcess = 5,  // a child's process or thread handle
};

struct HandleHeader {
  uint32_t magic;
  uint32_t kind;
  // Releases the object (the header is part of it); the result is
  // CloseHandle's. Called once, after the handle was taken out of the
  // register, so no other call can find it any more.
  BOOL (*close)(HandleHeader* header);
};

// Fills in the header of a new object and registers it; returns its handle,
// or null with ERROR_NOT_ENOUGH_MEMORY (the object is then not registered).
HANDLE RegisterHandle(HandleHeader* header, HandleKind kind, BOOL (*close)(HandleHeader*));
// The header of a live handle of the kind, or null with ERROR_INVALID_HANDLE.
// The caller must not close the handle on another thread while it uses it.
HandleHeader* LookUpHandle(HANDLE handle, HandleKind kind);
// The kind of a live handle, or 0 (no error set) for anything else.
uint32_t KindOfHandle(HANDLE handle);
}  // namespace vposix
