// The fault hook's one variable (fault_hook.h).
#include "fault_hook.h"

namespace vposix {
std::atomic<FaultHook> gFaultHook{nullptr};
}  // namespace vposix
