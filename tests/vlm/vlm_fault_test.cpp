// vlm extract, create and patch under injected faults, swept over every
// call of every kind they make: a run that meets its fault fails with exit
// code 1 and says why with the failing call's text, leaves each file that
// was there whole (old or new, never half written) and no temporary file
// (but one that the fatal report ended mid-write, which the next extract
// into the folder sweeps away); a failed write of one extracted file lets
// the others come out. The run
// that meets no fault does the whole job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "commands.h"
#include "fault_injection.h"
#include "fault_sweep.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Write;
using vtest::FaultCall;
using vtest::SweepMode;

size_t Entries(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The codes that may be reported for the run's fault: the failing call's
// own; for a write that comes short, a full disk; for a read that comes
// short, an end of file it did not expect. The archive's open takes a
// header it cannot seek to or read for none there, as it takes any other
// file without one.
std::vector<uint32_t> Codes(const vtest::SweepRun& run) {
  const FaultCall call = run.fault.call;
  std::vector<uint32_t> codes = {run.fault.value};
  if (!run.fault.Fails()) {
    codes = {call == FaultCall::kWriteFile ? uint32_t{ERROR_DISK_FULL}
                                           : uint32_t{ERROR_HANDLE_EOF}};
  }
  if (call == FaultCall::kReadFile || call == FaultCall::kSetFilePointer) {
    codes.push_back(VELLUM_ERROR_NOT_ARCHIVE);
  }
  return codes;
}

// Whether the run ended through the library's fatal report, which a failed
// read of an archive raises (natively its box is written out and answered).
bool EndedByReport(const std::string& output) {
  return output.find("This application has encountered a critical error:") != std::string::npos;
}

// One vlm run of a sweep: its exit code and what it wrote on both streams.
struct VlmRun {
  int status = 0;
  std::string output;
};

// vlm run in this process with its output captured.
VlmRun Quietly(const std::vector<std::string>& arguments) {
  VlmRun result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.status = RunVlm(arguments);
  result.output = testing::internal::GetCapturedStdout();
  result.output += testing::internal::GetCapturedStderr();
  return result;
}

// Sweeps the kinds of the file calls over vlm with the arguments that
// `prepare` gives after setting up the folder; `check` judges each run.
// vlm runs in a child (vlm_fault_child.cpp): a failed read of an archive
// ends it through the fatal report.
vtest::SweepReport SweepVlm(
    const std::function<std::vector<std::string>()>& prepare,
    const std::function<void(const vtest::SweepRun&, const VlmRun&)>& check) {
  vtest::SweepOptions options;
  options.kinds = vtest::FileSweepKinds();
  options.kinds.push_back({FaultCall::kVirtualAllocCommit, ERROR_NOT_ENOUGH_MEMORY});
  options.shortBytes = 10;
  vtest::TempDir reports;
  const std::string report = reports.File("report");
  VlmRun result;
  return vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        const vtest::ChildResult run =
            vtest::RunChild(vtest::SiblingProgram("vlm_fault_child"), prepare(),
                            vtest::FaultEnvironment(fault, report));
        result.status = run.started ? run.exitCode : -1;
        result.output = run.output;
        return vtest::FaultReported(report);
      },
      [&](const vtest::SweepRun& run) { check(run, result); });
}

// A run that met its fault failed and said why, in a line of its own or in
// the fatal report; one that met none did not fail. The memory manager may
// get round a failed commit (in a heap of its own); the run then did its
// whole job, which the caller checks. Each check below judges a run by its
// exit code.
void ExpectFailureReported(const vtest::SweepRun& run, const VlmRun& result) {
  const bool recovered = run.fault.call == FaultCall::kVirtualAllocCommit && result.status == 0;
  if (!run.met || recovered) {
    EXPECT_EQ(result.status, 0) << result.output;
    return;
  }
  EXPECT_EQ(result.status, 1) << result.output;
  const bool report = EndedByReport(result.output);
  bool said = false;
  for (uint32_t code : Codes(run)) {
    // The report gives the code's text, or its number when it has none.
    const std::string text = report ? ErrorText(code) : ": " + ErrorText(code) + "\n";
    said =
        said || result.output.find(text) != std::string::npos ||
        (report && result.output.find("ERROR #" + std::to_string(code) + " ") != std::string::npos);
  }
  EXPECT_TRUE(said) << result.output;
  if (!report) {
    EXPECT_NE(result.output.find("vlm: "), std::string::npos) << result.output;
  }
}

// The names in `folder` other than `kept`.
std::vector<std::string> Others(const fs::path& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) others.push_back(name);
  }
  return others;
}

TEST(VlmFaults, AFailedWriteLeavesTheOldFileAndTheOthersComeOut) {
  vtest::TempDir folder;
  const fs::path root(folder.path());
  const std::string archive = (root / "a.vlm").string();
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(
      archive, {vfixture::File("a.bin", std::string(5000, 'a')), vfixture::File("b.bin", "bee")},
      vwriter::WriterOptions(), error));
  const vtest::SweepReport report = SweepVlm(
      [&] {
        fs::remove_all(root / "out");
        Write(root / "out" / "a.bin", "old a");
        Write(root / "out" / "b.bin", "old b");
        return std::vector<std::string>{"extract", "-q", archive, "-o", (root / "out").string()};
      },
      [&](const vtest::SweepRun& run, const VlmRun& result) {
        ExpectFailureReported(run, result);
        const std::string a = Read(root / "out" / "a.bin");
        const std::string b = Read(root / "out" / "b.bin");
        EXPECT_TRUE(a == "old a" || a == std::string(5000, 'a')) << a.size();
        EXPECT_TRUE(b == "old b" || b == "bee") << b;
        // The fatal report ends vlm where the read failed: one that fails
        // while a file streams into its temporary file leaves that file.
        const std::vector<std::string> left = Others(root / "out", {"a.bin", "b.bin"});
        if (EndedByReport(result.output) && left.size() == 1) {
          EXPECT_EQ(left[0].front(), '~');
          // The next extract into the folder sweeps it away.
          const VlmRun again =
              Quietly({"extract", "-q", archive, "-o", (root / "out").string()});
          EXPECT_EQ(again.status, 0) << again.output;
          EXPECT_TRUE(Others(root / "out", {"a.bin", "b.bin"}).empty());
        } else {
          EXPECT_TRUE(left.empty()) << "a temporary file was left: " << left[0];
        }
        if (result.status == 0) {
          EXPECT_TRUE(a != "old a" && b != "old b");
        }
        // One failed write, flush or move costs one file: the other comes out.
        const FaultCall call = run.fault.call;
        if (result.status != 0 && run.fault.mode != SweepMode::kFailFrom &&
            (call == FaultCall::kWriteFile || call == FaultCall::kFlushFileBuffers ||
             call == FaultCall::kMoveFileExA)) {
          EXPECT_NE(a == "old a", b == "old b") << "exactly one file kept its old bytes";
          const std::string name = a == "old a" ? "a.bin" : "b.bin";
          const std::string verb = call == FaultCall::kMoveFileExA ? "replace" : "write";
          EXPECT_NE(result.output.find("vlm: cannot " + verb + " " + (root / "out" / name).string() +
                                       ": "),
                    std::string::npos)
              << result.output;
        }
      });
  for (FaultCall call : {FaultCall::kCreateFileA, FaultCall::kReadFile, FaultCall::kWriteFile,
                         FaultCall::kFlushFileBuffers, FaultCall::kMoveFileExA}) {
    EXPECT_GT(report.Met(call), 0u) << vtest::FaultCallName(call);
  }
}

TEST(VlmFaults, AFailedCreateLeavesWhatWasThere) {
  vtest::TempDir folder;
  const fs::path root(folder.path());
  Write(root / "tree" / "one.txt", "one");
  Write(root / "tree" / "sub" / "two.bin", std::string(20000, 't'));
  const std::string archive = (root / "out" / "a.vlm").string();
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over an archive" : "no archive yet");
    SweepVlm(
        [&] {
          fs::remove_all(root / "out");
          fs::create_directories(root / "out");
          if (existed) Write(archive, "the old archive");
          return std::vector<std::string>{"create", "-q", archive, (root / "tree").string()};
        },
        [&](const vtest::SweepRun& run, const VlmRun& result) {
          ExpectFailureReported(run, result);
          if (result.status != 0) {
            EXPECT_EQ(Read(archive), existed ? "the old archive" : "");
            EXPECT_EQ(fs::exists(archive), existed);
            EXPECT_EQ(Entries(root / "out"), existed ? 1u : 0u) << "a temporary file was left";
          } else {
            EXPECT_EQ(Entries(root / "out"), 1u);
            EXPECT_EQ(Quietly({"check", archive}).status, 0);
          }
        });
  }
}

TEST(VlmFaults, AFailedPatchLeavesNoPatchAndNoParts) {
  vtest::TempDir folder;
  const fs::path root(folder.path());
  const std::string key = (root / "key").string();
  ASSERT_EQ(Quietly({"keygen", "--bits", "512", "-o", key}).status, 0);
  // All vlm patch asks of a runner is that it carries the key's public half.
  Write(root / "runner", "a runner: " + Read(key + ".pub"));
  Write(root / "old" / "a.txt", "1");
  Write(root / "old" / "gone.txt", "x");
  Write(root / "old" / "Data" / "b.dat", "b");
  Write(root / "new" / "a.txt", "2");
  Write(root / "new" / "Data" / "b.dat", std::string(3000, 'b'));
  const fs::path out = root / "out";
  const std::string patch = (out / "patch").string();
  SweepVlm(
      [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        return std::vector<std::string>{"patch",
                                        (root / "old").string(),
                                        (root / "new").string(),
                                        "--runner",
                                        (root / "runner").string(),
                                        "--sign",
                                        key + ".key",
                                        "-o",
                                        patch};
      },
      [&](const vtest::SweepRun& run, const VlmRun& result) {
        ExpectFailureReported(run, result);
        EXPECT_EQ(fs::exists(patch), result.status == 0);
        EXPECT_EQ(Entries(out), result.status == 0 ? 1u : 0u)
            << "parts or a temporary file were left";
      });
}

}  // namespace
