// The entry of the test programs on Windows.
//
// GoogleTest's Windows port watches each thread that reports a result (a
// skip, a failure) with a thread of its own, which it starts at that thread's
// first report. A skipped test reports and ends a moment later, so its process
// could end while the watcher is still starting, and under Wine a process
// that ends while one of its threads starts dies of SIGSEGV in that thread.
// So the entry has the main thread's watcher started before any test runs and
// waits until the loader has set it up: the loader calls the program's TLS
// callbacks in every new thread once the thread is ready to run.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {
HANDLE threadStarted = nullptr;  // set by the next thread that starts

void NTAPI NoteThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && threadStarted != nullptr) SetEvent(threadStarted);
}

// The main thread's first report starts its watcher; a reporter that takes
// over the thread's reports for a moment is the way to make one without a
// result of its own.
void StartTheMainThreadsWatcher() {
  threadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (threadStarted == nullptr) return;
  testing::TestPartResultArray ignored;
  {
    testing::ScopedFakeTestPartResultReporter takeOver(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
  }
  WaitForSingleObject(threadStarted, 10000);
  HANDLE event = threadStarted;
  threadStarted = nullptr;
  CloseHandle(event);
}
}  // namespace

// The loader calls every callback that the run-time's TLS directory lists
// between its sections .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLV"), used))
const PIMAGE_TLS_CALLBACK vtestNoteThreadStart = NoteThreadStart;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  StartTheMainThreadsWatcher();
  return RUN_ALL_TESTS();
}
