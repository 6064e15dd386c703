// ---- Threads (threads.cpp) -----------------------------------------------------
// Threads as kernel handles (vposix::kHandleThread). The handle is signalled
// once the thread has ended (WaitForSingleObject); closing it does not stop
// the thread, and the thread's record goes when both the handle is closed and
// the thread has ended. A thread's id is what GetCurrentThreadId returns in it.
#pragma once

#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Starts `start` (parameter) in a new thread at once; `stackSize` 0 takes the
// default. Creating one suspended is not supported (87). Null with the error
// on failure; *threadId (optional) receives the new thread's id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId);
// One of the THREAD_PRIORITY_ levels, else FALSE with 87. The level is kept
// and the thread's scheduling weight follows it as far as the system lets an
// unprivileged process (raising it may be refused; the level still holds).
BOOL SetThreadPriority(HANDLE thread, int priority);
// The level last set, THREAD_PRIORITY_NORMAL at start;
// THREAD_PRIORITY_ERROR_RETURN with 6 for a handle that is not a thread.
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its function returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
