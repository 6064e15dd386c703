// The waitable flag shared by events and threads, and WaitForSingleObject
// (which hands the handles of child processes to process_create.cpp).
#include "waitable.h"

#include <time.h>

namespace vposix {

namespace {

// The monotonic time `milliseconds` from now.
timespec DeadlineAfter(DWORD milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum stays below two billion, so at most one second carries over: 1500 ms added to a
  // tv_nsec of 700000000 gives 1200000000 here, hence 2 more seconds and a tv_nsec of 200000000.
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(milliseconds % 1000) * 1000000u;
  now.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000u);
  now.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
  return now;
}

// The object behind a handle that can be waited on, or null with 6.
Waitable* WaitableOf(HANDLE handle) {
  HandleHeader* header = LookUpHandle(handle, kHandleEvent);
  if (header == nullptr) header = LookUpHandle(handle, kHandleThread);
  if (header == nullptr) return nullptr;
  // The cast relies on the waitable following the header directly in both events and threads, as
  // WaitableObject lays out.
  return &reinterpret_cast<WaitableObject*>(header)->waitable;
}

}  // namespace

void InitWaitable(Waitable* waitable, bool manualReset, bool signalled) {
  pthread_mutex_init(&waitable->lock, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timed waits measure their deadline against this clock, so it must be the one DeadlineAfter
  // reads.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&waitable->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  waitable->manualReset = manualReset;
  waitable->signalled = signalled;
}

void DestroyWaitable(Waitable* waitable) {
  pthread_cond_destroy(&waitable->changed);
  pthread_mutex_destroy(&waitable->lock);
}

void SetWaitable(Waitable* waitable) {
  pthread_mutex_lock(&waitable->lock);
  waitable->signalled = true;
  // A manual-reset flag stays set for all waiters, while an auto-reset one is consumed by the
  // first to pass, so waking more would be useless.
  if (waitable->manualReset) {
    pthread_cond_broadcast(&waitable->changed);
  } else {
    pthread_cond_signal(&waitable->changed);
  }
  pthread_mutex_unlock(&waitable->lock);
}

void ResetWaitable(Waitable* waitable) {
  pthread_mutex_lock(&waitable->lock);
  waitable->signalled = false;
  pthread_mutex_unlock(&waitable->lock);
}

}  // namespace vposix

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (vposix::KindOfHandle(handle) == vposix::kHandleProcess) {
    return vposix::WaitForChild(handle, milliseconds);
  }
  vposix::Waitable* waitable = vposix::WaitableOf(handle);
  if (waitable == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Computed once, before the loop, so that repeated wakeups cannot lengthen the wait. An INFINITE
  // wait never uses it.
  const timespec deadline = vposix::DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  DWORD result = WAIT_OBJECT_0;
  pthread_mutex_lock(&waitable->lock);
  // A wakeup may be spurious, or another thread may have consumed the flag first, so it is tested
  // again each time. A flag already set succeeds without blocking, even with 0 milliseconds.
  while (!waitable->signalled) {
    if (milliseconds == INFINITE) {
      pthread_cond_wait(&waitable->changed, &waitable->lock);
    } else if (pthread_cond_timedwait(&waitable->changed, &waitable->lock, &deadline) != 0 &&
               !waitable->signalled) {
      // Reached only with the flag still clear: a signal that arrives just as the time runs out
      // counts as success.
      result = WAIT_TIMEOUT;
      break;
    }
  }
  // Still under the lock, so one signal of an auto-reset object satisfies just one waiter.
  if (result == WAIT_OBJECT_0 && !waitable->manualReset) waitable->signalled = false;
  pthread_mutex_unlock(&waitable->lock);
  return result;
}
