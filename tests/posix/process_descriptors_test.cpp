// What a child of CreateProcessA does not keep from us natively: no
// descriptor of ours beyond standard input, output and error (a child on
// Windows inherits no handle unless asked), and no zombie once its handles
// are closed (Windows forgets a process then).
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

TEST(ChildProcesses, InheritNoDescriptorBeyondTheStandardOnes) {
  vtest::TempDir dir;
  // A descriptor without close-on-exec, as a library might leave one.
  const int leaked = dup2(open("/dev/null", O_RDONLY), 100);
  ASSERT_EQ(100, leaked);
  const std::string listing = dir.File("descriptors");
  std::string line = "/bin/sh -c \"ls /proc/self/fd > '" + listing + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  close(leaked);
  std::ifstream in(listing);
  const std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, names.find("2\n")) << names;
  EXPECT_EQ(std::string::npos, names.find("100")) << names;
}

TEST(ChildProcesses, AChildWhoseHandlesAreClosedFirstIsReapedWhenItEnds) {
  std::string line = "/bin/sh -c \"sleep 0.2\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  const pid_t pid = static_cast<pid_t>(process.dwProcessId);
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
  // Reaped by the layer: no longer our child to wait for. (WNOWAIT looks
  // without reaping it ourselves.)
  bool reaped = false;
  for (int i = 0; i < 600 && !reaped; ++i) {
    siginfo_t info = {};
    reaped = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
             errno == ECHILD;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reaped);
}

}  // namespace
