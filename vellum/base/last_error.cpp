/*
 * Hands the code to SetLastError, which keeps it per thread.
 */
#include "vapi.h"

void VErrSetLastError(uint32_t code) { SetLastError(code); }
