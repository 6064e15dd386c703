// ---- Events and waiting (events.cpp, waitable.cpp) ----------------------------
// Event objects as kernel handles (vposix::kHandleEvent), closed with
// CloseHandle. A manual-reset event stays signalled until ResetEvent; an
// auto-reset one lets exactly one wait through and is then reset. Waiting is
// supported on events, on threads (signalled once the thread has ended) and
// on the handles of child processes (signalled once the child has ended);
// any other handle fails the wait with ERROR_INVALID_HANDLE.
#pragma once

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// A new event, signalled when `initialState` is TRUE. Named events are not
// supported (87). Null with the error on failure.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not a live event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 once the object is signalled, WAIT_TIMEOUT when `milliseconds`
// pass first (INFINITE: no limit), WAIT_FAILED with the error for a handle
// that cannot be waited on. The handle must stay open during the wait.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
