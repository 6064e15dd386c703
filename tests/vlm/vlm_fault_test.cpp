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
using vlmtest::Read;
using vlmtest::Write;
using vtest::FaultPlan;

TEST(VlmFaults, AFailedWriteLeavesTheOldFileAndTheOthersComeOut) {
  const struct Case {
    const char* rule;  // as FaultPlan::Add takes it
    const char* says;  // after "vlm: ", with OUT for the output folder
    bool bToo;         // b.bin fails as well
  } cases[] = {
      {"fail:WriteFile:1:31",
       "cannot write OUT/a.bin: A device attached to the system is not functioning.", false},
      {"short:WriteFile:1:10", "cannot write OUT/a.bin: There is not enough space on the disk.",
       false},
      {"fail-from:WriteFile:1:112",
       "cannot write OUT/a.bin: There is not enough space on the disk.", true},
      // The first CreateFileA opens the archive.
      {"fail:CreateFileA:2:5", "cannot create OUT/a.bin: Access is denied.", false},
      {"fail:FlushFileBuffers:1:31",
       "cannot write OUT/a.bin: A device attached to the system is not functioning.", false},
      {"fail:MoveFileExA:1:5", "cannot replace OUT/a.bin: Access is denied.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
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
      ASSERT_TRUE(plan.Add(c.rule));
      status = RunVlm({"extract", "-q", archive, "-o", (root / "out").string()});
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
