// Thread-local last-error code.
#include "vplatform.h"

namespace {
// Each thread starts at 0 and reads only its own code.
thread_local DWORD lastError = 0;
}

void SetLastError(DWORD code) { lastError = code; }

DWORD GetLastError(void) { return lastError; }
