// The part of fault injection that both platforms share: the one plan's
// rules and counters. The platform's file (fault_injection_posix.cpp or
// fault_injection_win32.cpp) routes the hooked calls here.
#pragma once

#include <stdint.h>

#include "fault_injection.h"

namespace vtest {
namespace fault {

// What to do with one call: end the process when `stop` (the platform's
// file does it, as a kill would), else fail with `error` when it is not 0,
// otherwise move at most `byteLimit` bytes.
struct Outcome {
  uint32_t error;
  uint32_t byteLimit;
  bool stop;
};
constexpr uint32_t kNoByteLimit = 0xFFFFFFFFu;

// Counts a call under its kind (and under `also`, when that is not kCount)
// and gives the outcome of the first rule that takes it; `requested` is the
// count a ReadFile or WriteFile asks for. No fault when no plan is live.
// Any thread.
Outcome CountCall(FaultCall call, FaultCall also = FaultCall::kCount,
                  uint32_t requested = kNoByteLimit);

// Routes the hooked calls to CountCall while a plan lives, and stops that.
// Implemented by the platform's file.
void RouteCalls();
void StopRouting();

}  // namespace fault
}  // namespace vtest
