// CreateProcessA hands a child no descriptor of ours beyond standard input,
// output and error, as a child on Windows inherits no handle unless asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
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

}  // namespace
