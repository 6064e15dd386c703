// A run of a patch cut short at any call that changes the disk, by a failed
// call or by a kill, and then run again: the patch makes folders, extracts
// new and replacing files (one of several write runs), brings files to a
// delta's version (one from its source, one from a whole copy), deletes
// files and removes the folders that held them. After the cut every file of
// the install folder is its old or its new version, never half written,
// none that both versions have is missing, and nothing is there but what
// either version has (and the temporary files a kill leaves). The run that
// follows, without a fault, leaves exactly the new version and says all
// went well. A kill is a real one: natively the faulty runner raises
// SIGKILL at the call, under Windows it terminates itself there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "delta_encode.h"
#include "fault_sweep.h"
#include "patch_case.h"

namespace {

namespace fs = std::filesystem;
using patchtest::kFolder;
using patchtest::PatchCase;
using patchtest::Tree;
using vtest::FaultCall;
using vtest::SweepMode;

std::string Lines(const char* stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += stem + std::to_string(i) + ": walls, doors, keys\r\n";
  return text;
}

std::string Delta(const std::string& old, const std::string& next) {
  std::vector<uint8_t> entry;
  vdeltaenc::MakeDeltaEntry(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                            reinterpret_cast<const uint8_t*>(next.data()), next.size(),
                            vdelta::kCodecPrefix, 3, entry);
  return std::string(entry.begin(), entry.end());
}

// The release before and after the patch. readme.txt is several runs of
// the runner's writes long, so a kill falls inside it too.
const std::string kOldGame = Lines("level ", 400);
const std::string kNewGame = kOldGame.substr(0, 3000) + "a new room\r\n" + kOldGame.substr(3100);
const std::string kUserMap = Lines("my own map ", 50);
const std::string kNewMap = Lines("map ", 60);
const std::string kReadme = Lines("read me ", 6000);

const Tree kOld = {
    {"game.bin", kOldGame},        {"Data/level.dat", "old level"}, {"Data/keep.txt", "kept"},
    {"Maps/m.bin", kUserMap},      {"old.dll", "old"},              {"Gone/a.txt", "a"},
    {"Gone/Sub/b.txt", "b"},       {"Gone/Empty/", kFolder},
};
const Tree kNew = {
    {"game.bin", kNewGame},  {"Data/level.dat", "new level"}, {"Data/keep.txt", "kept"},
    {"Maps/m.bin", kNewMap}, {"New/Inner/c.txt", "c"},        {"New/Empty/", kFolder},
    {"readme.txt", kReadme},
};
// In the order vlm diff writes a patch's lines.
const char kList[] =
    "delete old.dll\r\n"
    "delete Gone\\a.txt\r\n"
    "delete Gone\\Sub\\b.txt\r\n"
    "removedir Gone\\Sub\r\n"
    "removedir Gone\\Empty\r\n"
    "removedir Gone\r\n"
    "makedir New\r\n"
    "makedir New\\Empty\r\n"
    "makedir New\\Inner\r\n"
    "extract Data\\level.dat\r\n"
    "delta game.bin\r\n"
    "delta Maps\\m.bin\r\n"
    "extract New\\Inner\\c.txt\r\n"
    "extract readme.txt\r\n";

PatchCase RerunCase() {
  PatchCase c;
  c.name = "RunnerReruns";
  c.runner = patchtest::Runner::kFaulty;
  c.list = kList;
  c.files = {{"Data\\level.dat", "new level"},
             {"game.bin", Delta(kOldGame, kNewGame)},
             {"Maps\\m.bin", Delta(kOldGame, kNewMap)},
             {std::string("Maps\\m.bin") + vdelta::kFallbackSuffix, kNewMap},
             {"New\\Inner\\c.txt", "c"},
             {"readme.txt", kReadme}};
  // No updater: a run starts nothing that outlives it.
  c.before = kOld;
  return c;
}

// The folders a tree holds, its files' folders among them ("A/", "A/B/").
std::set<std::string> FoldersOf(const Tree& tree) {
  std::set<std::string> folders;
  for (const auto& entry : tree) {
    const std::string& name = entry.first;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      folders.insert(name.substr(0, slash + 1));
    }
  }
  return folders;
}

bool IsTemporary(const std::string& name) {
  const std::string leaf = fs::path(name).filename().string();
  return leaf.size() == 17 && leaf[0] == '~' && fs::path(leaf).extension() == ".tmp";
}

// Checks what a cut-short run left: each entry is of OLD or NEW, each file
// both have is there, each folder both have is there. Temporary files are
// allowed only when `temporaries`.
void ExpectOldOrNew(const Tree& after, bool temporaries) {
  const std::set<std::string> oldFolders = FoldersOf(kOld), newFolders = FoldersOf(kNew);
  Tree kept;
  for (const auto& [name, content] : after) {
    if (IsTemporary(name)) {
      EXPECT_TRUE(temporaries) << "a temporary file was left: " << name;
      continue;
    }
    kept[name] = content;
    if (content == kFolder) {
      EXPECT_TRUE(oldFolders.count(name) != 0 || newFolders.count(name) != 0)
          << "a folder of neither version: " << name;
      continue;
    }
    const auto old = kOld.find(name), next = kNew.find(name);
    const bool isOld = old != kOld.end() && old->second == content;
    const bool isNew = next != kNew.end() && next->second == content;
    EXPECT_TRUE(isOld || isNew) << name << " is neither version (" << content.size() << " bytes)";
  }
  const std::set<std::string> folders = FoldersOf(after);
  for (const auto& [name, content] : kOld) {
    const auto next = kNew.find(name);
    if (next == kNew.end()) continue;
    if (content == kFolder) {
      EXPECT_TRUE(folders.count(name) != 0 || after.count(name) != 0) << "lost folder " << name;
    } else {
      EXPECT_TRUE(kept.count(name) != 0) << "lost file " << name;
    }
  }
  for (const std::string& folder : oldFolders) {
    if (newFolders.count(folder) != 0) {
      EXPECT_TRUE(folders.count(folder) != 0 || after.count(folder) != 0) << "lost folder " << folder;
    }
  }
}

class RunnerRerun : public ::testing::Test {
 protected:
  RunnerRerun() : patch_(RerunCase(), folder_.path()) {}

  // The install folder as OLD has it, whatever the last run left.
  void LayOld() {
    const fs::path install = patch_.install();
    fs::remove_all(install);
    fs::create_directories(install);
    for (const auto& [name, content] : kOld) {
      const fs::path path = install / fs::path(name).make_preferred();
      if (content == kFolder) {
        fs::create_directories(path);
        continue;
      }
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << content;
    }
  }

  // Runs the patch under `rules` (none: a plain run).
  vtest::ChildResult Run(const vtest::Environment& rules) {
    vtest::Environment environment = patch_.RunEnvironment();
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [](const auto& entry) {
                                       return entry.first == vtest::kFaultRulesVariable;
                                     }),
                      environment.end());
    environment.insert(environment.end(), rules.begin(), rules.end());
    return vtest::RunChildHeldToPermissions(patch_.patch(), {}, environment, patch_.RunFolder());
  }

  // A plain run after whatever the cut run left: exactly NEW, and a run
  // that did what every line says.
  void ExpectRerunEndsNew() {
    const vtest::ChildResult again = Run({});
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_EQ(kNew, patch_.InstallTree());
  }

  // The calls that change the disk, each with the code its failure gives.
  static std::vector<vtest::SweepKind> WriteKinds() {
    std::vector<vtest::SweepKind> kinds;
    for (const vtest::SweepKind& kind : vtest::FileSweepKinds()) {
      if (kind.call != FaultCall::kReadFile && kind.call != FaultCall::kSetFilePointer) {
        kinds.push_back(kind);
      }
    }
    kinds.push_back({FaultCall::kCreateDirectoryA, ERROR_ACCESS_DENIED});
    kinds.push_back({FaultCall::kRemoveDirectoryA, ERROR_SHARING_VIOLATION});
    return kinds;
  }

  vtest::TempDir folder_;
  vtest::TempDir reports_;
  patchtest::PatchFolder patch_;
};

TEST_F(RunnerRerun, ThePatchAloneEndsNewAndARepeatChangesNothing) {
  ASSERT_EQ("", patch_.problems());
  LayOld();
  ExpectRerunEndsNew();
  ExpectRerunEndsNew();
}

// Each write, flush, move, deletion, creation and folder call fails in
// turn, once and from then on (a full disk: writes come short too).
TEST_F(RunnerRerun, AFailedCallLeavesOldOrNewAndARerunEndsNew) {
  ASSERT_EQ("", patch_.problems());
  const std::string report = reports_.File("report");
  vtest::SweepOptions options;
  options.kinds = WriteKinds();
  vtest::ChildResult result;
  const vtest::SweepReport swept = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        LayOld();
        result = Run(vtest::FaultEnvironment(fault, report));
        return vtest::FaultReported(report);
      },
      [&](const vtest::SweepRun& run) {
        ASSERT_TRUE(result.started);
        const Tree after = patch_.InstallTree();
        ExpectOldOrNew(after, false);
        if (!run.met) {
          EXPECT_EQ(0, result.exitCode) << result.output;
          EXPECT_EQ(kNew, after);
          return;
        }
        // A failure that cost a line is recorded: the run says so. One that
        // keeps the runner from opening its own archive does nothing (4).
        if (result.exitCode == 4) {
          EXPECT_EQ(kOld, after);
        } else if (after != kNew) {
          EXPECT_EQ(2, result.exitCode) << result.output;
        }
        ExpectRerunEndsNew();
      });
  for (const vtest::SweepKind& kind : options.kinds) {
    EXPECT_GT(swept.Met(kind.call), 0u) << vtest::FaultCallName(kind.call);
  }
}

// The runner is killed at each call that changes the disk, then killed
// again at the same call of the run that follows (which starts from what
// the first left), then run to its end.
TEST_F(RunnerRerun, AKillAtAnyCallLeavesOldOrNewAndARerunEndsNew) {
  ASSERT_EQ("", patch_.problems());
  const std::string report = reports_.File("report");
  vtest::SweepOptions options;
  options.kinds = WriteKinds();
  options.failNth = false;
  options.failFrom = false;
  options.shortCalls = false;
  options.stops = true;
  vtest::ChildResult result;
  const vtest::SweepReport swept = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        LayOld();
        result = Run(vtest::FaultEnvironment(fault, report));
        return vtest::FaultReported(report);
      },
      [&](const vtest::SweepRun& run) {
        ASSERT_TRUE(result.started);
        if (!run.met) {
          EXPECT_EQ(0, result.exitCode) << result.output;
          EXPECT_EQ(kNew, patch_.InstallTree());
          return;
        }
        EXPECT_EQ(vtest::kStoppedExitCode, result.exitCode) << result.output;
        ExpectOldOrNew(patch_.InstallTree(), true);
        const vtest::ChildResult second = Run(vtest::FaultEnvironment(run.fault, report));
        if (vtest::FaultReported(report)) {
          EXPECT_EQ(vtest::kStoppedExitCode, second.exitCode) << second.output;
        }
        ExpectOldOrNew(patch_.InstallTree(), true);
        ExpectRerunEndsNew();
      });
  for (const vtest::SweepKind& kind : options.kinds) {
    EXPECT_GT(swept.Met(kind.call), 0u) << vtest::FaultCallName(kind.call);
  }
}

}  // namespace
