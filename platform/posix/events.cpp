// Event objects: a waitable flag behind a handle.
#include <new>

#include "waitable.h"

namespace {

struct EventObject {
  vposix::HandleHeader header;  // first: the handle is the object's address
  vposix::Waitable waitable;    // second, as every waitable object has it
};
// Code that treats the object as a WaitableObject finds the waitable at this offset, so reordering
// the fields stops the build.
static_assert(offsetof(EventObject, waitable) == offsetof(vposix::WaitableObject, waitable),
              "an event is a waitable object");

// Serves as the close callback given to RegisterHandle and as the cleanup when registration fails.
// The header is the first member, so its address is the event's.
BOOL CloseEvent(vposix::HandleHeader* header) {
  EventObject* event = reinterpret_cast<EventObject*>(header);
  vposix::DestroyWaitable(&event->waitable);
  delete event;
  return TRUE;
}

EventObject* LookUpEvent(HANDLE handle) {
  return reinterpret_cast<EventObject*>(vposix::LookUpHandle(handle, vposix::kHandleEvent));
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
  (void)security;
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EventObject* event = new (std::nothrow) EventObject;
  if (event == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Comparing with FALSE makes any nonzero BOOL count as true, 2 as well as 1.
  vposix::InitWaitable(&event->waitable, manualReset != FALSE, initialState != FALSE);
  HANDLE handle = vposix::RegisterHandle(&event->header, vposix::kHandleEvent, CloseEvent);
  // No handle exists to close here, so the event is freed directly; the error code is left as it
  // stands.
  if (handle == nullptr) {
    CloseEvent(&event->header);
    return nullptr;
  }
  // Clears a code left by an earlier call, so success does not show a stale error.
  SetLastError(NO_ERROR);
  return handle;
}

BOOL SetEvent(HANDLE handle) {
  EventObject* event = LookUpEvent(handle);
  if (event == nullptr) return FALSE;
  vposix::SetWaitable(&event->waitable);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  EventObject* event = LookUpEvent(handle);
  if (event == nullptr) return FALSE;
  vposix::ResetWaitable(&event->waitable);
  return TRUE;
}
