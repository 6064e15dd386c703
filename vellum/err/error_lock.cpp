#include "report.h"

CRITICAL_SECTION* ErrorModuleLock() {
  // A function-local static is initialised exactly once, before any thread
  // can use it, even when several threads ask at once.
  static CRITICAL_SECTION* const lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return lock;
}
