// The Win32 subset that the library calls: on Windows, the SDK itself.
// The POSIX twin of this header is platform/posix/vplatform.h.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Whether the process has one thread, as far as the platform can tell
// cheaply: Windows keeps no such flag, so this says no and callers take
// their locks. The POSIX twin asks the C library.
static inline BOOL VPlatformOneThread(void) { return FALSE; }
