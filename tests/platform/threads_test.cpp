// Threads, events and waits of the platform layer as the read worker relies
// on them, and the drive type of a CD-ROM folder. The same tests run against
// our POSIX layer and against the system's, so they state the system's
// behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

// The tests start threads and steer them with events, so that each check falls at a known point of
// the thread's life. The thread functions receive pointers to structs on the test's stack, or an
// event handle itself; a test therefore has to wait for the thread, or for its last signal, before
// it returns or closes the events. Further tests contrast auto-reset with manual-reset events, and
// the last one asks for the type and volume data of a CD-ROM folder.
struct Start {
  HANDLE go;        // the thread waits for it
  DWORD seenId;     // GetCurrentThreadId in the thread
  DWORD result;     // what the thread returns
};

// Blocks until `go` is set, which lets a test examine a thread that is surely still running. The
// id is stored before the return, so it can be read once a wait on the thread's handle has
// succeeded.
DWORD WINAPI WaitThenReturn(LPVOID parameter) {
  Start* start = static_cast<Start*>(parameter);
  WaitForSingleObject(start->go, INFINITE);
  start->seenId = GetCurrentThreadId();
  return start->result;
}

TEST(Threads, AThreadRunsItsFunctionAndItsHandleIsSignalledWhenItEnds) {
  // The result must differ from STILL_ACTIVE (259), or a finished thread would look like a running
  // one.
  Start start{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 4242};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, &start, 0, &id);
  ASSERT_NE(nullptr, thread);
  EXPECT_NE(0u, id);
  // `go` is not set yet, so this wait has to run out.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 20));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, GetThreadPriority(thread));

  SetEvent(start.go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));  // stays signalled
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(4242u, code);
  EXPECT_EQ(id, start.seenId);
  EXPECT_NE(GetCurrentThreadId(), start.seenId);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(start.go));
}

struct StartAndDone {
  Start* start;
  HANDLE done;
};

// Runs the other thread function as a plain call and drops its result. `done` is set last, after
// the final use of the structs, because the test has no thread handle left to wait on.
DWORD WINAPI WaitThenSignal(LPVOID parameter) {
  StartAndDone* both = static_cast<StartAndDone*>(parameter);
  WaitThenReturn(both->start);
  SetEvent(both->done);
  return 0;
}

DWORD WINAPI SetLater(LPVOID parameter) {
  // Gives the test time to be blocked in its wait before the event is set.
  Sleep(30);
  SetEvent(static_cast<HANDLE>(parameter));
  return 0;
}

// A critical section entered twice while the process has no other thread
// (each test runs in a process of its own) keeps out a thread started while
// it is held, until it is left as often as it was entered.
struct Guarded {
  CRITICAL_SECTION lock;
  HANDLE entering;  // set by the thread just before it enters
  std::atomic<int> inside{0};
};

DWORD WINAPI EnterAndMark(LPVOID parameter) {
  Guarded* guarded = static_cast<Guarded*>(parameter);
  SetEvent(guarded->entering);
  EnterCriticalSection(&guarded->lock);
  guarded->inside = 1;
  LeaveCriticalSection(&guarded->lock);
  return 0;
}

TEST(Threads, ACriticalSectionHeldAsASecondThreadStartsKeepsItOut) {
  Guarded guarded;
  InitializeCriticalSection(&guarded.lock);
  guarded.entering = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EnterCriticalSection(&guarded.lock);
  EnterCriticalSection(&guarded.lock);
  HANDLE thread = CreateThread(nullptr, 0, EnterAndMark, &guarded, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(guarded.entering, 10000));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 50));
  LeaveCriticalSection(&guarded.lock);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 50));  // entered twice
  EXPECT_EQ(0, guarded.inside.load());
  LeaveCriticalSection(&guarded.lock);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  EXPECT_EQ(1, guarded.inside.load());
  EnterCriticalSection(&guarded.lock);  // free again for this thread
  LeaveCriticalSection(&guarded.lock);
  CloseHandle(thread);
  CloseHandle(guarded.entering);
  DeleteCriticalSection(&guarded.lock);
}

TEST(Threads, AThreadGoesOnAfterItsHandleIsClosed) {
  Start start{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  StartAndDone both{&start, done};
  HANDLE thread = CreateThread(nullptr, 0, WaitThenSignal, &both, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  // Closed while the thread still waits for `go`, so everything it does afterwards happens without
  // an open handle.
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(start.go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));
  CloseHandle(done);
  CloseHandle(start.go);
}

TEST(Events, AnAutoResetEventLetsOneWaitThroughPerSetting) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));  // a second setting before a wait adds nothing
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  // The one successful wait used up both settings.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 30));

  // A wait with a time limit returns at once when another thread sets it.
  HANDLE thread = CreateThread(nullptr, 0, SetLater, event, 0, nullptr);
  const DWORD before = GetTickCount();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 20000));
  // The event is set after about 30 ms, so 15 seconds leaves room for a slow machine and still
  // tells a signal from the 20-second limit. The unsigned difference stays right when the tick
  // count wraps.
  EXPECT_LT(GetTickCount() - before, 15000u);
  // The thread uses the event, so it has to end before the event is closed.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(Events, AManualResetEventStaysSetUntilReset) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Drives, AFolderOnACdRomDriveIsOneOfACdRomDrive) {
  vtest::CdRomDir cd;
  ASSERT_TRUE(cd.available()) << "no CD-ROM drive (the Wine prefix of scripts/test has one)";
  std::string root = cd.path() + "\\";
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  // With a drive letter the path is cut to its first three characters, as "D:\disc\" becomes
  // "D:\". Without one the whole folder path is asked about.
  if (root.size() > 2 && root[1] == ':') root = root.substr(0, 3);  // a drive's root
  EXPECT_EQ(static_cast<UINT>(DRIVE_CDROM), GetDriveTypeA(root.c_str())) << root;
  char volume[MAX_PATH], system[MAX_PATH];
  DWORD serial = 0, longest = 0, flags = 0;
  EXPECT_TRUE(GetVolumeInformationA(root.c_str(), volume, MAX_PATH, &serial, &longest, &flags,
                                    system, MAX_PATH));
  EXPECT_STREQ("CDFS", system);
  DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  EXPECT_TRUE(GetDiskFreeSpaceA(root.c_str(), &perCluster, &bytesPerSector, &freeClusters, &clusters));
}

}  // namespace
