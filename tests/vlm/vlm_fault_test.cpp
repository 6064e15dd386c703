// vlm extract under injected faults, run in the test's process so that the
// fault plan reaches its calls: a failing write, a short write, a full disk,
// a temporary file that cannot be made and a move that fails each leave the
// file that was there as it was, say which file and why, and let the other
// files come out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "commands.h"
#include "fault_injection.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vtest::FaultCall;
using vtest::FaultPlan;
using vlmtest::Read;
using vlmtest::Write;

int RunInProcess(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vlm");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return RunVlm(static_cast<int>(arguments.size()), argv.data());
}

enum class Rule { kFailNth, kFailFrom, kShortNth };

TEST(VlmFaults, AFailedWriteLeavesTheOldFileAndTheOthersComeOut) {
  const struct Case {
    const char* label;
    FaultCall call;
    Rule rule;
    uint32_t n;
    uint32_t value;
    const char* says;  // after "vlm: ", with OUT for the output folder
    bool bToo;         // b.bin fails as well
  } cases[] = {
      {"a write fails", FaultCall::kWriteFile, Rule::kFailNth, 1, ERROR_GEN_FAILURE,
       "cannot write OUT/a.bin: A device attached to the system is not functioning.", false},
      {"a write comes short", FaultCall::kWriteFile, Rule::kShortNth, 1, 10,
       "cannot write OUT/a.bin: There is not enough space on the disk.", false},
      {"the disk is full", FaultCall::kWriteFile, Rule::kFailFrom, 1, ERROR_DISK_FULL,
       "cannot write OUT/a.bin: There is not enough space on the disk.", true},
      // The first CreateFileA opens the archive.
      {"no temporary file", FaultCall::kCreateFileA, Rule::kFailNth, 2, ERROR_ACCESS_DENIED,
       "cannot create OUT/a.bin: Access is denied.", false},
      {"the flush fails", FaultCall::kFlushFileBuffers, Rule::kFailNth, 1, ERROR_GEN_FAILURE,
       "cannot write OUT/a.bin: A device attached to the system is not functioning.", false},
      {"the move fails", FaultCall::kMoveFileExA, Rule::kFailNth, 1, ERROR_ACCESS_DENIED,
       "cannot replace OUT/a.bin: Access is denied.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vtest::TempDir folder;
    const fs::path root(folder.path());
    const std::string archive = (root / "a.vlm").string();
    std::string error;
    ASSERT_TRUE(vwriter::WriteArchiveFile(
        archive, {vfixture::File("a.bin", std::string(5000, 'a')), vfixture::File("b.bin", "bee")},
        vwriter::WriterOptions(), error));
    Write(root / "out" / "a.bin", "old a");
    Write(root / "out" / "b.bin", "old b");
    int status = 0;
    testing::internal::CaptureStderr();
    {
      FaultPlan plan;
      if (c.rule == Rule::kFailNth) plan.FailNth(c.call, c.n, c.value);
      if (c.rule == Rule::kFailFrom) plan.FailFrom(c.call, c.n, c.value);
      if (c.rule == Rule::kShortNth) plan.ShortNth(c.call, c.n, c.value);
      status = RunInProcess({"extract", "-q", archive, "-o", (root / "out").string()});
    }
    const std::string output = testing::internal::GetCapturedStderr();
    std::string says = c.says;
    says.replace(says.find("OUT"), 3, (root / "out").string());
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("vlm: " + says + "\n"), std::string::npos) << output;
    EXPECT_EQ(Read(root / "out" / "a.bin"), "old a");
    EXPECT_EQ(Read(root / "out" / "b.bin"), c.bToo ? "old b" : "bee");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 2)
        << "a temporary file was left";
  }
}

}  // namespace
