// Event objects on a mutex and a condition variable, and waiting on them.
#include <pthread.h>
#include <time.h>

#include <new>

#include "vplatform.h"

namespace {

struct EventObject {
  vposix::HandleHeader header;  // first: the handle is the object's address
  pthread_mutex_t lock;
  pthread_cond_t changed;  // on the monotonic clock
  bool manualReset;
  bool signalled;
};

BOOL CloseEvent(vposix::HandleHeader* header) {
  EventObject* event = reinterpret_cast<EventObject*>(header);
  pthread_cond_destroy(&event->changed);
  pthread_mutex_destroy(&event->lock);
  delete event;
  return TRUE;
}

EventObject* LookUpEvent(HANDLE handle) {
  return reinterpret_cast<EventObject*>(vposix::LookUpHandle(handle, vposix::kHandleEvent));
}

// The monotonic time `milliseconds` from now.
timespec DeadlineAfter(DWORD milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(milliseconds % 1000) * 1000000u;
  now.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000u);
  now.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
  return now;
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
  pthread_mutex_init(&event->lock, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&event->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  HANDLE handle = vposix::RegisterHandle(&event->header, vposix::kHandleEvent, CloseEvent);
  if (handle == nullptr) {
    CloseEvent(&event->header);
    return nullptr;
  }
  SetLastError(NO_ERROR);
  return handle;
}

BOOL SetEvent(HANDLE handle) {
  EventObject* event = LookUpEvent(handle);
  if (event == nullptr) return FALSE;
  pthread_mutex_lock(&event->lock);
  event->signalled = true;
  // A manual-reset event releases every waiter, an auto-reset one just one.
  if (event->manualReset) {
    pthread_cond_broadcast(&event->changed);
  } else {
    pthread_cond_signal(&event->changed);
  }
  pthread_mutex_unlock(&event->lock);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  EventObject* event = LookUpEvent(handle);
  if (event == nullptr) return FALSE;
  pthread_mutex_lock(&event->lock);
  event->signalled = false;
  pthread_mutex_unlock(&event->lock);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  EventObject* event = LookUpEvent(handle);
  if (event == nullptr) return WAIT_FAILED;
  const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  DWORD result = WAIT_OBJECT_0;
  pthread_mutex_lock(&event->lock);
  while (!event->signalled) {
    if (milliseconds == INFINITE) {
      pthread_cond_wait(&event->changed, &event->lock);
    } else if (pthread_cond_timedwait(&event->changed, &event->lock, &deadline) != 0 &&
               !event->signalled) {
      result = WAIT_TIMEOUT;
      break;
    }
  }
  if (result == WAIT_OBJECT_0 && !event->manualReset) event->signalled = false;
  pthread_mutex_unlock(&event->lock);
  return result;
}
