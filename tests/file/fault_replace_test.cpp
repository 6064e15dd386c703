// VFileReplaceFile under injected faults of the system's calls: whatever
// fails (the temporary file's creation, a write, a short write, a disk that
// fills up, the flush, the move), the target keeps its old bytes, the
// temporary file is gone and the failing call's code is the last error,
// even when the clean-up fails too. A temporary name already taken is
// passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;
using vtest::FaultCall;
using vtest::FaultPlan;

// Hands 64 KB three times.
struct Source {
  // One buffer of 65536 bytes handed out three times, 196608 bytes in all. Next gives out a
  // pointer into it, so the Source must outlive the replace call.
  std::string piece = std::string(1u << 16, 'n');
  int left = 3;
};

BOOL Next(void* context, const uint8_t** bytes, uint32_t* count) {
  Source& source = *static_cast<Source*>(context);
  *count = 0;
  // The end of the data is TRUE with a count of 0; `bytes` is then left unset.
  if (source.left == 0) return TRUE;
  --source.left;
  *bytes = reinterpret_cast<const uint8_t*>(source.piece.data());
  *count = static_cast<uint32_t>(source.piece.size());
  return TRUE;
}

std::string Contents(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  // A distinct text, so that a lost target is not mistaken for an empty one.
  if (!stream) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceSafelyFaults, TheOldFileStaysWhateverCallFails) {
  // The last number of a fail rule is the system's error code, which must reach the caller
  // unchanged. The short write's rule ends in 1000 instead, yet the caller must see
  // ERROR_DISK_FULL. A failed flush is reported as the write step.
  const struct Case {
    const char* label;
    const char* rule;  // as FaultPlan::Add takes it
    uint32_t step;
    DWORD code;
  } cases[] = {
      {"the temporary file cannot be made", "fail-from:CreateFileA:1:5", VREPLACE_CREATE,
       ERROR_ACCESS_DENIED},
      {"the first write fails", "fail:WriteFile:1:29", VREPLACE_WRITE, ERROR_WRITE_FAULT},
      {"a later write fails", "fail:WriteFile:3:31", VREPLACE_WRITE, ERROR_GEN_FAILURE},
      {"a write comes short", "short:WriteFile:2:1000", VREPLACE_WRITE, ERROR_DISK_FULL},
      {"the disk fills up", "fail-from:WriteFile:2:112", VREPLACE_WRITE, ERROR_DISK_FULL},
      {"the flush fails", "fail:FlushFileBuffers:1:29", VREPLACE_WRITE, ERROR_WRITE_FAULT},
      {"the move fails", "fail:MoveFileExA:1:32", VREPLACE_MOVE, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vtest::TempDir dir;
    const std::string target = dir.File("target.bin");
    // The stream is a temporary, closed at the end of the statement, so the old bytes are on file
    // and no handle is open when the replace begins.
    std::ofstream(target, std::ios::binary) << "the old bytes";
    Source source;
    uint32_t step = 0;
    BOOL replaced = TRUE;
    DWORD code = 0;
    {
      // The plan lives only in this block, so the checks below read the folder without faults.
      FaultPlan plan;
      ASSERT_TRUE(plan.Add(c.rule));
      replaced = VFileReplaceFile(target.c_str(), Next, &source, &step);
      code = GetLastError();
      // Proves that the rule was reached. At least one, because a fail-from rule can strike more
      // than once.
      EXPECT_GE(plan.Injected(), 1u);
    }
    EXPECT_FALSE(replaced);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Contents(target), "the old bytes");
    EXPECT_EQ(Entries(dir.path()), 1u) << "the temporary file was left";
  }
}

// The second write fails, then the delete of the temporary file fails too. The later error must
// not hide the first.
TEST(ReplaceSafelyFaults, AFailedCleanUpKeepsTheFailuresCode) {
  vtest::TempDir dir;
  const std::string target = dir.File("target.bin");
  std::ofstream(target, std::ios::binary) << "old";
  Source source;
  uint32_t step = 0;
  FaultPlan plan;
  plan.FailNth(FaultCall::kWriteFile, 2, ERROR_DISK_FULL);
  plan.FailNth(FaultCall::kDeleteFileA, 1, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(VFileReplaceFile(target.c_str(), Next, &source, &step));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(step, static_cast<uint32_t>(VREPLACE_WRITE));
  // Two faults mean that the clean-up did try the delete. The temporary file may remain here, so
  // the entries are not counted.
  EXPECT_EQ(plan.Injected(), 2u);
  EXPECT_EQ(Contents(target), "old");
}

TEST(ReplaceSafelyFaults, ATemporaryNameAlreadyTakenIsPassedOver) {
  vtest::TempDir dir;
  const std::string target = dir.File("target.bin");
  Source source;
  uint32_t step = 0;
  FaultPlan plan;
  // Both codes mean that the name is taken, so each leads to another name and the third creation
  // succeeds.
  plan.FailNth(FaultCall::kCreateFileA, 1, ERROR_FILE_EXISTS);
  plan.FailNth(FaultCall::kCreateFileA, 2, ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(VFileReplaceFile(target.c_str(), Next, &source, &step)) << GetLastError();
  EXPECT_EQ(plan.Calls(FaultCall::kCreateFileA), 3u);
  // No target existed before, so the replace also serves to create one: 3 << 16 = 196608 bytes.
  EXPECT_EQ(Contents(target), std::string(3u << 16, 'n'));
  EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace
