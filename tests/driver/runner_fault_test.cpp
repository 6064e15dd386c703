// The runner's extraction under injected faults, swept over every call of
// every kind a whole run makes (the faulty runner, a child process): each
// file it extracts is left old or new, never half written, and no
// temporary file stays in the install folder (but those a fatal report
// cuts off); a single failed write, flush
// or move costs the one file it hit, the other comes out, and a line that
// failed makes the exit code 2. The run that meets no fault extracts both. A failed read of the patch's own archive
// ends the run through the fatal report, before anything is written; a
// failed write of the patch's settings stops nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "patch_case.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;
using patchtest::kProgram;
using patchtest::PatchCase;
using patchtest::Tree;
using vtest::FaultCall;
using vtest::SweepMode;

const Tree kInstalled = {
    {"tlupdate.exe", kProgram}, {"old.dll", "old"}, {"data/new.dat", "old data"}};

// Writes `text` to the file `name` ('/' between folders) below `folder`.
void Put(const fs::path& folder, const std::string& name, const std::string& text) {
  const fs::path path = folder / fs::path(name).make_preferred();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The bytes a file of the tree has, "" when it has none.
std::string In(const Tree& tree, const std::string& name) {
  const auto found = tree.find(name);
  return found == tree.end() ? "" : found->second;
}

TEST(RunnerFaults, EachExtractedFileIsOldOrNewWhateverCallFails) {
  PatchCase c;
  c.name = "RunnerFaults";
  c.runner = patchtest::Runner::kFaulty;
  c.list = "extract old.dll\r\nextract data\\new.dat\r\n";
  c.files = {{"old.dll", "new dll"}, {"data\\new.dat", "new data"}};
  c.before = kInstalled;
  vtest::TempDir folder;
  patchtest::PatchFolder patch(c, folder.path());
  vtest::TempDir reports;
  const std::string report = reports.File("report");
  const fs::path install = fs::path(folder.path()) / "install";

  // The runner finds its archive behind itself by trying each 512-byte
  // boundary: a seek and a read each, the last pair the one that finds it.
  // Failing the first two and the last three of those stands for the
  // thousands between.
  const uint32_t search = static_cast<uint32_t>(
      (fs::file_size(vtest::SiblingProgram("vpatch_faulty")) + 511) / 512 + 1);
  vtest::SweepOptions options;
  options.kinds = vtest::FileSweepKinds();
  for (vtest::SweepKind& kind : options.kinds) {
    if (kind.call == FaultCall::kReadFile || kind.call == FaultCall::kSetFilePointer) {
      kind.skipFrom = 3;
      kind.skipTo = search - 3;
    }
  }
  options.kinds.push_back({FaultCall::kVirtualAllocCommit, ERROR_NOT_ENOUGH_MEMORY});
  // The patch's settings are written first; their failures stop nothing.
  options.kinds.push_back({FaultCall::kRegCreateKeyExA, ERROR_ACCESS_DENIED});
  options.kinds.push_back({FaultCall::kRegSetValueExA, 1016});
  options.shortBytes = 3;
  vtest::ChildResult result;
  Tree after;
  const vtest::SweepReport swept = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        // The install folder as the case has it, whatever the last run left.
        for (const auto& entry : patch.InstallTree()) {
          if (kInstalled.count(entry.first) == 0)
            fs::remove(install / fs::path(entry.first).make_preferred());
        }
        Put(install, "old.dll", "old");
        Put(install, "data/new.dat", "old data");
        vtest::Environment environment = patch.RunEnvironment();
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const auto& entry) {
                                           return entry.first == vtest::kFaultRulesVariable;
                                         }),
                          environment.end());
        for (const auto& entry : vtest::FaultEnvironment(fault, report))
          environment.push_back(entry);
        result =
            vtest::RunChildHeldToPermissions(patch.patch(), {}, environment, patch.RunFolder());
        after = patch.InstallTree();
        return vtest::FaultReported(report);
      },
      [&](const vtest::SweepRun& run) {
        ASSERT_TRUE(result.started);
        const std::string dll = In(after, "old.dll");
        const std::string data = In(after, "data/new.dat");
        EXPECT_TRUE(dll == "old" || dll == "new dll") << dll;
        EXPECT_TRUE(data == "old data" || data == "new data") << data;
        // The fatal report ends the run with the library's code 1; a line
        // that failed gives 2.
        const bool reported = result.exitCode == 1;
        Tree names = after;
        names["old.dll"] = "old";
        names["data/new.dat"] = "old data";
        // A failed read of the patch's own archive while a file streams into
        // its temporary ends the run at once, through the fatal report: that
        // temporary stays, and those of the files written before it that
        // wait in their group to be flushed and moved (their targets are
        // intact), for the next run's sweep of temporaries to remove.
        // Nothing else may be left.
        size_t temporaries = 0;
        for (auto entry = names.begin(); entry != names.end();) {
          const std::string leaf = fs::path(entry->first).filename().string();
          if (leaf.size() > 1 && leaf[0] == '~' && fs::path(leaf).extension() == ".tmp") {
            ++temporaries;
            entry = names.erase(entry);
          } else {
            ++entry;
          }
        }
        EXPECT_EQ(names, kInstalled) << "a file was left or lost";
        EXPECT_LE(temporaries, reported ? 2u : 0u) << "a temporary file was left";
        if (!patchtest::OnWindows()) {
          EXPECT_EQ(reported, result.output.find("critical error") != std::string::npos)
              << result.output;
        }
        if (!run.met) {
          EXPECT_EQ(result.exitCode, 0) << result.output;
          EXPECT_EQ(dll, "new dll");
          EXPECT_EQ(data, "new data");
          return;
        }
        // A patch that cannot open its own archive shows the box and
        // writes nothing (code 4).
        const bool corrupt = result.exitCode == 4;
        if (corrupt) {
          EXPECT_EQ(dll, "old");
          EXPECT_EQ(data, "old data");
        } else if (!reported && (dll == "old" || data == "old data")) {
          EXPECT_EQ(result.exitCode, 2) << "a file was not written, yet the run said nothing";
        }
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 2 || reported || corrupt)
            << result.exitCode << result.output;
        const FaultCall call = run.fault.call;
        if (run.fault.mode != SweepMode::kFailFrom &&
            (call == FaultCall::kWriteFile || call == FaultCall::kFlushFileBuffers ||
             call == FaultCall::kMoveFileExA)) {
          EXPECT_NE(dll == "old", data == "old data") << "one failed call costs one file";
        }
      });
  for (FaultCall call : {FaultCall::kCreateFileA, FaultCall::kReadFile, FaultCall::kWriteFile,
                         FaultCall::kFlushFileBuffers, FaultCall::kMoveFileExA,
                         FaultCall::kRegCreateKeyExA, FaultCall::kRegSetValueExA}) {
    EXPECT_GT(swept.Met(call), 0u) << vtest::FaultCallName(call);
  }
}

}  // namespace
