// The Win32 subset that the library calls: on Windows, the SDK itself.
// The POSIX twin of this header is platform/posix/vplatform.h.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
