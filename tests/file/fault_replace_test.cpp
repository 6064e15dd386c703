// VFileReplaceFile under injected faults of the system's calls, swept over
// every call it makes: whatever fails (the temporary file's creation, a
// write, a short write, a disk that fills up, the flush, the move), the
// target keeps its old bytes, the
// temporary file is gone and the failing call's code is the last error,
// even when the clean-up fails too. A temporary name already taken is
// passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "fault_sweep.h"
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

// Every call of every kind is failed in turn (and every call from one on,
// and each write cut short): a run that met its fault leaves the old bytes,
// no temporary file, and the failing call's code with the step it failed
// at; the run that met none replaced the file.
TEST(ReplaceSafelyFaults, TheOldFileStaysWhateverCallFails) {
  const std::vector<vtest::SweepKind> kinds = vtest::FileSweepKinds();
  vtest::SweepOptions options;
  options.kinds = kinds;
  options.kinds.push_back({FaultCall::kVirtualAllocCommit, ERROR_NOT_ENOUGH_MEMORY});
  options.shortBytes = 1000;
  std::unique_ptr<vtest::TempDir> dir;
  std::string target;
  uint32_t step = 0;
  BOOL replaced = FALSE;
  DWORD code = 0;
  const vtest::SweepReport report = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        dir = std::make_unique<vtest::TempDir>();
        target = dir->File("target.bin");
        std::ofstream(target, std::ios::binary) << "the old bytes";
        Source source;
        return vtest::RunUnderFault(fault, [&] {
          replaced = VFileReplaceFile(target.c_str(), Next, &source, &step);
          code = GetLastError();
        });
      },
      [&](const vtest::SweepRun& run) {
        EXPECT_EQ(Entries(dir->path()), 1u) << "the temporary file was left";
        if (!run.met) {
          EXPECT_TRUE(replaced) << code;
          EXPECT_EQ(Contents(target), std::string(3u << 16, 'n'));
          return;
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(Contents(target), "the old bytes");
        // A write that comes short says nothing of its own: the disk is full.
        EXPECT_EQ(code, run.fault.Fails() ? run.fault.value : DWORD{ERROR_DISK_FULL});
        const FaultCall call = run.fault.call;
        EXPECT_EQ(step, call == FaultCall::kCreateFileA   ? uint32_t{VREPLACE_CREATE}
                        : call == FaultCall::kMoveFileExA ? uint32_t{VREPLACE_MOVE}
                                                          : uint32_t{VREPLACE_WRITE});
      });
  // Each step's call was reached: three writes, one creation, flush and move.
  EXPECT_EQ(report.Met(FaultCall::kCreateFileA), 2u);  // the call, and from it on
  EXPECT_EQ(report.Met(FaultCall::kWriteFile), 9u);    // 3 calls, from each, 3 short
  EXPECT_EQ(report.Met(FaultCall::kFlushFileBuffers), 2u);
  EXPECT_EQ(report.Met(FaultCall::kMoveFileExA), 2u);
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
