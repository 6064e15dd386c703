// Threads on POSIX threads. Each thread has one record, shared by its handle
// and by the running thread; the last of the two to let go deletes it.
#include <errno.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "waitable.h"

namespace {

struct ThreadObject {
  vposix::HandleHeader header;  // first: the handle is the object's address
  vposix::Waitable ended;       // second, as every waitable object has it;
                                // manual-reset, set when the function returns
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  std::atomic<int> references;  // the handle and the running thread
  // Written under ended.lock: the id once the thread runs, the exit code
  // once it ends.
  DWORD id;
  DWORD exitCode;
  std::atomic<int> priority;
};
static_assert(offsetof(ThreadObject, ended) == offsetof(vposix::WaitableObject, waitable),
              "a thread is a waitable object");

void Release(ThreadObject* thread) {
  if (thread->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  vposix::DestroyWaitable(&thread->ended);
  delete thread;
}

BOOL CloseThread(vposix::HandleHeader* header) {
  Release(reinterpret_cast<ThreadObject*>(header));
  return TRUE;
}

ThreadObject* LookUpThread(HANDLE handle) {
  return reinterpret_cast<ThreadObject*>(vposix::LookUpHandle(handle, vposix::kHandleThread));
}

void* RunThread(void* argument) {
  ThreadObject* thread = static_cast<ThreadObject*>(argument);
  pthread_mutex_lock(&thread->ended.lock);
  thread->id = static_cast<DWORD>(syscall(SYS_gettid));
  pthread_cond_broadcast(&thread->ended.changed);  // CreateThread waits for the id
  pthread_mutex_unlock(&thread->ended.lock);

  const DWORD code = thread->start(thread->parameter);

  pthread_mutex_lock(&thread->ended.lock);
  thread->exitCode = code;
  pthread_mutex_unlock(&thread->ended.lock);
  vposix::SetWaitable(&thread->ended);
  Release(thread);
  return nullptr;
}

bool IsLevel(int priority) {
  return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
         priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  (void)security;
  if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ThreadObject* thread = new (std::nothrow) ThreadObject;
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  vposix::InitWaitable(&thread->ended, true, false);
  thread->start = start;
  thread->parameter = parameter;
  thread->references.store(2, std::memory_order_relaxed);
  thread->id = 0;
  thread->exitCode = STILL_ACTIVE;
  thread->priority.store(THREAD_PRIORITY_NORMAL, std::memory_order_relaxed);
  HANDLE handle = vposix::RegisterHandle(&thread->header, vposix::kHandleThread, CloseThread);
  if (handle == nullptr) {
    vposix::DestroyWaitable(&thread->ended);
    delete thread;
    return nullptr;
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const SIZE_T least = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, stackSize < least ? least : stackSize);
  }
  pthread_t system;
  const int failure = pthread_create(&system, &attributes, RunThread, thread);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    thread->references.store(1, std::memory_order_relaxed);  // no thread runs
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_mutex_lock(&thread->ended.lock);
  while (thread->id == 0) pthread_cond_wait(&thread->ended.changed, &thread->ended.lock);
  const DWORD id = thread->id;
  pthread_mutex_unlock(&thread->ended.lock);
  if (threadId != nullptr) *threadId = id;
  SetLastError(NO_ERROR);
  return handle;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  ThreadObject* thread = LookUpThread(handle);
  if (thread == nullptr) return FALSE;
  if (!IsLevel(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread->priority.store(priority, std::memory_order_relaxed);
  pthread_mutex_lock(&thread->ended.lock);
  const DWORD id = thread->id;
  const bool running = thread->exitCode == STILL_ACTIVE;
  pthread_mutex_unlock(&thread->ended.lock);
  if (running) {
    // A higher level is a lower nice value than the process's own. Lowering
    // it needs a privilege that an ordinary process lacks; the level is
    // kept either way.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
      int nice = base - priority;
      nice = nice < -20 ? -20 : nice > 19 ? 19 : nice;
      setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice);
    }
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  ThreadObject* thread = LookUpThread(handle);
  if (thread == nullptr) return THREAD_PRIORITY_ERROR_RETURN;
  return thread->priority.load(std::memory_order_relaxed);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ThreadObject* thread = LookUpThread(handle);
  if (thread == nullptr) return FALSE;
  pthread_mutex_lock(&thread->ended.lock);
  *exitCode = thread->exitCode;
  pthread_mutex_unlock(&thread->ended.lock);
  return TRUE;
}
