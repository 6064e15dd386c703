// The manager's global state and its one-time initialisation.
#include "mem/mem.h"

HeapChain gChains[kChainCount];
uint32_t gDebugMemory = 0;
uint32_t gProtectMemory = 0;
uint32_t gPageSize = 0;
bool gOptionsRead = false;
std::atomic<bool> gMemInitialised{false};
std::atomic<HEAPREC*> gHeapAwaitingRelease{nullptr};

namespace {

enum InitState : int { kNotStarted, kRunning, kDone };
std::atomic<int> state{kNotStarted};
// Set while this thread initialises, so that an allocation made from inside
// (by the settings store) goes ahead instead of waiting for itself.
thread_local bool initialising = false;

// Where the two options live: the machine-wide root of the maker, key
// "Internal" (flags 0 of the settings store).
constexpr char kOptionsKey[] = "Internal";

uint32_t SmallestPowerOfTwoNotBelow(uint32_t value) {
  uint32_t power = 1;
  while (power < value && power < 0x80000000u) power <<= 1;
  return power;
}

uint32_t ReadOption(const char* name) {
  uint32_t value = 0;
  DWORD callersError = GetLastError();
  if (!VRegLoadValue(kOptionsKey, name, 0, &value)) value = 0;
  SetLastError(callersError);  // a missing option is no error of the caller's
  return value != 0 ? 1u : 0u;
}

}  // namespace

bool MemInitialiseOnce() {
  int now = state.load(std::memory_order_acquire);
  if (now == kDone) return true;
  if (initialising) return true;  // the chain locks already exist
  int expected = kNotStarted;
  if (state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
    initialising = true;
    for (HeapChain& chain : gChains) {
      InitializeCriticalSection(&chain.lock);
      chain.head = nullptr;
      chain.generation = 0;
      chain.emptyHeap.store(0, std::memory_order_relaxed);
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    gPageSize = SmallestPowerOfTwoNotBelow(info.dwPageSize);
    bool arena = ArenaInitialise();
    if (arena) {
      gDebugMemory = ReadOption("Debug Memory");
      gProtectMemory = ReadOption("Protect Memory");
    }
    gOptionsRead = true;
    initialising = false;
    state.store(kDone, std::memory_order_release);
    gMemInitialised.store(true, std::memory_order_release);
    if (!arena) MemFatal(ERROR_NOT_ENOUGH_MEMORY, "VMemAlloc()", VERR_LINE_FUNCTION);
    return true;
  }
  // Another thread initialises: wait for it.
  while (state.load(std::memory_order_acquire) != kDone) Sleep(0);
  return true;
}
