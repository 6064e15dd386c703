// Fault injection natively: the plan is the hook of our POSIX layer
// (platform/posix/fault_hook.h), which every hooked call asks first.
#include <signal.h>

#include "fault_hook.h"
#include "fault_plan_internal.h"

namespace vtest {
namespace fault {
namespace {

// Translates the POSIX layer's fault points into kinds of FaultCall, asks CountCall what is to
// happen to the call and hands the answer back to the layer. RouteCalls stores Hook in the global
// pointer gFaultHook when a plan starts, and StopRouting clears it when the plan ends. Hook itself
// carries out just the stop, by raising SIGKILL; the error code and the byte limit are returned to
// the caller.
FaultCall CallAt(vposix::FaultPoint point) {
  switch (point) {
    case vposix::kFaultCreateFile: return FaultCall::kCreateFileA;
    case vposix::kFaultReadFile: return FaultCall::kReadFile;
    case vposix::kFaultWriteFile: return FaultCall::kWriteFile;
    case vposix::kFaultSetFilePointer: return FaultCall::kSetFilePointer;
    case vposix::kFaultFlushFileBuffers: return FaultCall::kFlushFileBuffers;
    case vposix::kFaultMoveFile: return FaultCall::kMoveFileExA;
    case vposix::kFaultDeleteFile: return FaultCall::kDeleteFileA;
    case vposix::kFaultVirtualAlloc: return FaultCall::kVirtualAlloc;
    case vposix::kFaultRegCreateKey: return FaultCall::kRegCreateKeyExA;
    case vposix::kFaultRegSetValue: return FaultCall::kRegSetValueExA;
    case vposix::kFaultRegFlushKey: return FaultCall::kRegFlushKey;
    case vposix::kFaultCreateDirectory: return FaultCall::kCreateDirectoryA;
    case vposix::kFaultRemoveDirectory: return FaultCall::kRemoveDirectoryA;
  }
  return FaultCall::kCount;
}

vposix::FaultOutcome Hook(vposix::FaultPoint point, DWORD detail) {
  FaultCall call = CallAt(point);
  // What `detail` holds depends on the point: the allocation type flags for VirtualAlloc, the
  // requested byte count for a read or write. It must not be taken as a count for any other point.
  const bool commits = point == vposix::kFaultVirtualAlloc && (detail & MEM_COMMIT) != 0;
  const bool transfer = point == vposix::kFaultReadFile || point == vposix::kFaultWriteFile;
  Outcome outcome = CountCall(call, commits ? FaultCall::kVirtualAllocCommit : FaultCall::kCount,
                              transfer ? detail : kNoByteLimit);
  // A stop is a real kill: nothing of the process runs after it.
  if (outcome.stop) raise(SIGKILL);
  return vposix::FaultOutcome{outcome.error, outcome.byteLimit};
}

}  // namespace

void RouteCalls() { vposix::gFaultHook.store(&Hook, std::memory_order_relaxed); }
void StopRouting() { vposix::gFaultHook.store(nullptr, std::memory_order_relaxed); }

}  // namespace fault
}  // namespace vtest
