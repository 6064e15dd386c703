// Critical sections: re-entrant locks on a futex word.
//
// state: 0 free, 1 held, 2 held and some thread may be waiting. A thread
// enters by moving 0 to 1 (inline in vplatform.h); when that fails it looks
// again a little while, then marks the word 2 and sleeps on it until it can
// move it from 0 to 2 itself. Leaving moves the word to 0 and
// wakes one sleeper when it was 2. Only the owner writes `owner` and
// `recursion` while it holds the lock; other threads read `owner` only to see
// that it is not theirs.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vplatform.h"

__thread uint32_t vposixThreadId = 0;

uint32_t VPosixFetchThreadId(void) {
  vposixThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return vposixThreadId;
}

namespace {

void FutexWait(uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// How many times a waiter looks at a held lock before it sleeps: the
// critical sections of the library are short, so a holder on another core
// usually leaves within this, and the waiter spares two system calls.
constexpr int kSpins = 100;

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->state = 0;
  section->owner = 0;
  section->recursion = 0;
}

void VPosixEnterContended(LPCRITICAL_SECTION section, uint32_t self) {
  uint32_t seen = 0;
  for (int spin = 0; spin < kSpins; ++spin) {
    seen = __atomic_load_n(&section->state, __ATOMIC_RELAXED);
    if (seen == 0) {
      if (__atomic_compare_exchange_n(&section->state, &seen, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        break;
    } else if (seen == 2) {
      break;  // others sleep already: join them
    }
    __builtin_ia32_pause();
  }
  if (seen != 0) {
    if (seen != 2) seen = __atomic_exchange_n(&section->state, 2, __ATOMIC_ACQUIRE);
    while (seen != 0) {
      FutexWait(&section->state, 2);
      seen = __atomic_exchange_n(&section->state, 2, __ATOMIC_ACQUIRE);
    }
  }
  __atomic_store_n(&section->owner, self, __ATOMIC_RELAXED);
  section->recursion = 1;
}

void VPosixWakeWaiter(LPCRITICAL_SECTION section) {
  syscall(SYS_futex, &section->state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  uint32_t self = VPosixThreadId();
  if (__atomic_load_n(&section->owner, __ATOMIC_RELAXED) == self) {
    ++section->recursion;
    return TRUE;
  }
  uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&section->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED))
    return FALSE;
  __atomic_store_n(&section->owner, self, __ATOMIC_RELAXED);
  section->recursion = 1;
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  section->owner = 0;
  section->recursion = 0;
}
