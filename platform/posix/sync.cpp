// Critical sections: re-entrant locks on a futex word.
//
// state: 0 free, 1 held, 2 held and some thread may be waiting. A thread
// enters by moving 0 to 1; when that fails it marks the word 2 and sleeps on
// it until it can move it from 0 to 2 itself. Leaving moves the word to 0 and
// wakes one sleeper when it was 2. Only the owner writes `owner` and
// `recursion` while it holds the lock; other threads read `owner` only to see
// that it is not theirs.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vplatform.h"

namespace {
uint32_t ThisThread() {
  static thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

void FutexWait(uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

bool OwnedByThisThread(LPCRITICAL_SECTION section, uint32_t self) {
  return __atomic_load_n(&section->owner, __ATOMIC_RELAXED) == self;
}

void TakeOwnership(LPCRITICAL_SECTION section, uint32_t self) {
  __atomic_store_n(&section->owner, self, __ATOMIC_RELAXED);
  section->recursion = 1;
}
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->state = 0;
  section->owner = 0;
  section->recursion = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  uint32_t self = ThisThread();
  if (OwnedByThisThread(section, self)) {
    ++section->recursion;
    return;
  }
  uint32_t seen = 0;
  if (!__atomic_compare_exchange_n(&section->state, &seen, 1, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED)) {
    if (seen != 2) seen = __atomic_exchange_n(&section->state, 2, __ATOMIC_ACQUIRE);
    while (seen != 0) {
      FutexWait(&section->state, 2);
      seen = __atomic_exchange_n(&section->state, 2, __ATOMIC_ACQUIRE);
    }
  }
  TakeOwnership(section, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  uint32_t self = ThisThread();
  if (OwnedByThisThread(section, self)) {
    ++section->recursion;
    return TRUE;
  }
  uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&section->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED))
    return FALSE;
  TakeOwnership(section, self);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (!OwnedByThisThread(section, ThisThread())) return;  // not held by this thread
  if (--section->recursion > 0) return;
  __atomic_store_n(&section->owner, 0, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&section->state, 0, __ATOMIC_RELEASE) == 2) FutexWake(&section->state);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  section->owner = 0;
  section->recursion = 0;
}
