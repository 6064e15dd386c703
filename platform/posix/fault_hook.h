// A hook through which a test can make calls of this layer fail or come
// short. Not part of the layer's interface (vplatform.h does not include
// it): only the test support library installs a hook, and with none
// installed each hooked call costs one relaxed atomic load.
//
// Each hooked call asks the hook first, before it checks its arguments or
// touches anything. A failed call does nothing but set the code as the last
// error and return its failure value (with a zero count for ReadFile and
// WriteFile); a shortened ReadFile or WriteFile moves at most the limit's
// bytes and succeeds, as a read at the end of a file or a write onto a full
// disk does. A failed registry call returns the code and sets no last error,
// as the system's registry calls do.
#pragma once

#include <atomic>

#include "vplatform.h"

namespace vposix {

enum FaultPoint : uint32_t {
  kFaultCreateFile,
  kFaultReadFile,
  kFaultWriteFile,
  kFaultSetFilePointer,
  kFaultFlushFileBuffers,
  kFaultMoveFile,
  kFaultDeleteFile,
  kFaultVirtualAlloc,  // `detail` is the allocation type
  kFaultRegCreateKey,
  kFaultRegSetValue,
  kFaultRegFlushKey,
  kFaultCreateDirectory,
  kFaultRemoveDirectory,
};
// For kFaultReadFile and kFaultWriteFile `detail` is the count asked for.

// What the hook decides for one call: fail with `error` when it is not 0,
// otherwise move at most `byteLimit` bytes.
struct FaultOutcome {
  DWORD error;
  DWORD byteLimit;
};
constexpr DWORD kNoByteLimit = 0xFFFFFFFFu;

// Called for every hooked call while installed, from any thread.
using FaultHook = FaultOutcome (*)(FaultPoint point, DWORD detail);

// The installed hook, or null (the default).
extern std::atomic<FaultHook> gFaultHook;

// The outcome for a call: no fault when no hook is installed.
inline FaultOutcome FaultFor(FaultPoint point, DWORD detail = 0) {
  FaultHook hook = gFaultHook.load(std::memory_order_relaxed);
  if (hook == nullptr) return FaultOutcome{0, kNoByteLimit};
  return hook(point, detail);
}

// Sets the outcome's code as the last error when it fails the call.
inline bool FaultFails(const FaultOutcome& outcome) {
  if (outcome.error == 0) return false;
  SetLastError(outcome.error);
  return true;
}

}  // namespace vposix
