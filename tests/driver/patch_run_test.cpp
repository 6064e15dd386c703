// The patch runner end to end: each case builds a patch, runs it as a
// process beside an installed product and checks what it left. The same
// table runs natively and under Wine, so a patch has the same effect on
// both: the same files, the same programs started, the same settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch_case.h"

namespace {

using patchtest::Archive;
using patchtest::Install;
using patchtest::kProgram;
using patchtest::PatchCase;
using patchtest::Runner;
using patchtest::Tree;

const std::vector<std::string> kUpdater = {"tlupdate.exe"};

// The install folder of most cases: the updater, an old file, a data file in
// a lower-case folder, a setup program.
const Tree kInstalled = {{"tlupdate.exe", kProgram},
                         {"old.dll", "old"},
                         {"data/new.dat", "old data"},
                         {"setup.exe", kProgram}};

// kInstalled with `changes` applied: a content replaces, "" removes.
Tree Changed(const Tree& changes, Tree tree = kInstalled) {
  for (const auto& [name, content] : changes) {
    if (content.empty()) {
      tree.erase(name);
    } else {
      tree[name] = content;
    }
  }
  return tree;
}

std::vector<PatchCase> Cases() {
  std::vector<PatchCase> cases;
  auto add = [&cases](PatchCase c) { cases.push_back(std::move(c)); };

  // The signed fixture: "delete old.dll", "EXTRACT Data\New.dat" (reaching
  // data/new.dat), "extract readme.txt", "execute setup.exe -q".
  PatchCase valid;
  valid.name = "ASignedListIsCarriedOut";
  valid.runner = Runner::kKeyed;
  valid.archive = Archive::kSigned;
  valid.before = kInstalled;
  valid.launched = {{"setup.exe", "-q"}};
  valid.after = Changed({{"old.dll", ""},
                         {"data/new.dat", patchtest::kSignedNewData},
                         {"readme.txt", patchtest::kSignedReadme}});
  valid.settings = true;
  add(valid);

  PatchCase tampered = valid;
  tampered.name = "AChangedByteOfASignedArchiveIsCorrupt";
  tampered.archive = Archive::kTampered;
  tampered.box = true;
  tampered.launched = {};
  tampered.after = std::nullopt;
  tampered.settings = false;
  add(tampered);

  PatchCase noSignature;
  noSignature.name = "WithoutSignatureTheBoxAndNothingElseButTheSettings";
  noSignature.archive = Archive::kNoSignature;
  noSignature.list = "extract a.dat\r\nexecute setup.exe\r\n";
  noSignature.files = {{"a.dat", "new"}};
  noSignature.before = kInstalled;
  noSignature.box = true;
  noSignature.settings = true;
  add(noSignature);

  for (const auto& [name, archive] : {std::make_pair("ASignatureOfEightBytesIsCorrupt", Archive::kShortSignature),
                                      std::make_pair("ASignatureOfAnUnknownKeyIsCorrupt", Archive::kUnknownKey)}) {
    PatchCase bad = noSignature;
    bad.name = name;
    bad.archive = archive;
    bad.settings = false;
    add(bad);
  }

  PatchCase noArchive;
  noArchive.name = "AnExecutableWithoutArchiveShowsTheBox";
  noArchive.archive = Archive::kNone;
  noArchive.box = true;
  noArchive.settings = true;
  add(noArchive);

  PatchCase unchecked;
  unchecked.name = "WithoutAKeyTheRunGoesOn";
  unchecked.list = "extract a.dat\r\n";
  unchecked.files = {{"a.dat", "new"}};
  unchecked.launched = {kUpdater};
  unchecked.after = Tree{{"tlupdate.exe", kProgram}, {"a.dat", "new"}};
  unchecked.settings = true;
  add(unchecked);

  // Exactly one process, the updater, when the list queues nothing.
  PatchCase missing;
  missing.name = "AMissingListStartsTheUpdater";
  missing.launched = {kUpdater};
  add(missing);
  PatchCase empty = missing;
  empty.name = "AnEmptyListStartsTheUpdater";
  empty.list = "";
  add(empty);
  PatchCase unreadable = missing;
  unreadable.name = "AnUnreadableListStartsTheUpdater";
  unreadable.archive = Archive::kUnreadableList;
  std::string executes;
  for (int i = 0; i < 40; ++i) executes += "execute setup.exe\r\n";
  unreadable.list = executes;
  unreadable.before = kInstalled;
  add(unreadable);
  PatchCase nothingQueued = missing;
  nothingQueued.name = "AListThatQueuesNothingStartsTheUpdater";
  nothingQueued.list = "deletefoo\r\n extract a.dat\r\nexecute\r\nexecute\tsetup.exe\r\n";
  nothingQueued.files = {{"a.dat", "new"}};
  add(nothingQueued);

  // Line ends: CR LF, LF, CR, NUL and none at the end have the same effect.
  for (const auto& [name, end] : {std::make_pair("CrLf", std::string("\r\n")),
                                  std::make_pair("Lf", std::string("\n")),
                                  std::make_pair("Cr", std::string("\r")),
                                  std::make_pair("Nul", std::string(1, '\0'))}) {
    for (bool finalEnd : {true, false}) {
      PatchCase ends;
      ends.name = std::string("LineEnds") + name + (finalEnd ? "" : "WithoutTheLast");
      ends.list = "execute first.exe a" + end + end + "execute second.exe b" + (finalEnd ? end : "");
      ends.before = {{"first.exe", kProgram}, {"second.exe", kProgram}, {"tlupdate.exe", kProgram}};
      ends.launched = {{"first.exe", "a"}, {"second.exe", "b"}};
      add(ends);
    }
  }

  PatchCase longLine;
  longLine.name = "ALineOf300CharactersIsTwoLines";
  const std::string first = "execute first.exe " + std::string(255 - 18, 'a');
  const std::string second = "execute second.exe " + std::string(45 - 19, 'b');
  longLine.list = first + second + "\r\n";
  longLine.before = {{"first.exe", kProgram}, {"second.exe", kProgram}, {"tlupdate.exe", kProgram}};
  longLine.launched = {{"first.exe", std::string(237, 'a')}, {"second.exe", std::string(26, 'b')}};
  add(longLine);

  PatchCase words;
  words.name = "CommandWordsWithoutRegardToCaseAndTheirBlank";
  words.list =
      "Extract a.dat\r\n"         // a capital E
      "extract\tb.dat\r\n"        // a tab is no blank
      "extract     c.dat\r\n"     // several blanks before the name
      "extract d.dat \r\n"        // a blank after the name stays part of it
      "DELETE old.dll\r\n"
      "delete missing.dll\r\n";
  words.files = {{"a.dat", "A"}, {"b.dat", "B"}, {"c.dat", "C"}, {"d.dat", "D"}};
  words.before = kInstalled;
  words.launched = {kUpdater};
  words.after = Changed({{"a.dat", "A"}, {"c.dat", "C"}, {"old.dll", ""}});
  add(words);

  PatchCase bareExecute;
  bareExecute.name = "AnExecuteLineWithNothingBehindItQueuesAnEntryThatFails";
  bareExecute.list = "execute \r\n";
  bareExecute.launched = {};
  add(bareExecute);

  PatchCase twoPrograms;
  twoPrograms.name = "TwoExecuteLinesStartInListOrderAndNoUpdater";
  twoPrograms.list = "execute second.exe 2\r\nexecute first.exe 1\r\n";
  twoPrograms.before = {{"first.exe", kProgram}, {"second.exe", kProgram}, {"tlupdate.exe", kProgram}};
  twoPrograms.launched = {{"second.exe", "2"}, {"first.exe", "1"}};
  add(twoPrograms);

  // doscmd: the interpreter, " /c " and the argument as it stands; without
  // COMSPEC the line is dropped. An interpreter path with blanks is quoted.
  PatchCase interpreter;
  interpreter.name = "DoscmdStartsTheInterpreter";
  interpreter.list = "doscmd del C:\\Game\\*.tmp\r\n";
  interpreter.before = {{"tlupdate.exe", kProgram}, {"shell/cmd.exe", kProgram}};
  interpreter.environment = {{"COMSPEC", "{case}/install/shell/cmd.exe"}};
  interpreter.launched = {{"cmd.exe", "/c", "del", "C:\\Game\\*.tmp"}};
  add(interpreter);
  PatchCase noInterpreter = interpreter;
  noInterpreter.name = "DoscmdWithoutComspecIsDropped";
  noInterpreter.environment = {{"COMSPEC", ""}};
  noInterpreter.launched = {kUpdater};
  add(noInterpreter);

  PatchCase unrooted;
  unrooted.name = "WithoutInstallPathTargetsLieAtTheRoot";
  unrooted.install = Install::kNone;
  unrooted.list = "extract vellum-patch-root.dat\r\n";
  unrooted.files = {{"vellum-patch-root.dat", "at the root"}};
  unrooted.atRoot = {{"vellum-patch-root.dat", "at the root"}};
  // The default entry is "\tlupdate.exe" with an empty working folder: it
  // does not start.
  unrooted.launched = {};
  unrooted.settings = true;
  add(unrooted);

  // A program path with blanks starts that program, never a decoy that an
  // unquoted path would start (CASE\Program.exe).
  PatchCase spaces;
  spaces.name = "AnInstallPathWithBlanksStartsTheRightPrograms";
  spaces.install = Install::kWithSpaces;
  spaces.list = "execute setup.exe -q\r\nexecute my setup.exe -r\r\nexecute \"my setup.exe\" -s\r\n";
  spaces.before = {{"tlupdate.exe", kProgram}, {"setup.exe", kProgram}, {"my setup.exe", kProgram}};
  spaces.launched = {{"setup.exe", "-q"}, {"my setup.exe", "-r"}, {"my setup.exe", "-s"}};
  spaces.settings = true;
  add(spaces);
  PatchCase spacesUpdater;
  spacesUpdater.name = "AnInstallPathWithBlanksStartsTheRightUpdater";
  spacesUpdater.install = Install::kWithSpaces;
  spacesUpdater.launched = {kUpdater};
  add(spacesUpdater);
  PatchCase spacesInterpreter = interpreter;
  spacesInterpreter.name = "AnInterpreterPathWithBlanksStartsTheInterpreter";
  spacesInterpreter.install = Install::kWithSpaces;
  spacesInterpreter.environment = {{"COMSPEC", "{case}/Program Files/Game/shell/cmd.exe"}};
  add(spacesInterpreter);

  // Extraction never loses the file it replaces.
  PatchCase extracts;
  extracts.name = "FailedExtractionsLeaveEveryFileAsItWas";
  extracts.list =
      "extract missing\\x.dat\r\n"  // no such folder: not created
      "extract locked.dat\r\n"      // a read-only target
      "extract data\\new.dat\r\n";
  extracts.files = {{"missing\\x.dat", "x"}, {"locked.dat", "new locked"}, {"data\\new.dat", "new data"}};
  extracts.before = Changed({{"locked.dat", "old locked"}});
  extracts.readOnly = {"locked.dat"};
  extracts.launched = {kUpdater};
  extracts.after = Changed({{"locked.dat", "old locked"}, {"data/new.dat", "new data"}});
  add(extracts);
  // The first extraction fails at one step, the second goes through.
  auto keepsOld = [](const std::string& name, const std::string& rule) {
    PatchCase fault;
    fault.name = name + "KeepsTheOldFile";
    fault.runner = Runner::kFaulty;
    fault.faults = {rule};
    fault.list = "extract old.dll\r\nextract data\\new.dat\r\n";
    fault.files = {{"old.dll", "new dll"}, {"data\\new.dat", "new data"}};
    fault.before = kInstalled;
    fault.launched = {kUpdater};
    fault.after = Changed({{"data/new.dat", "new data"}});
    return fault;
  };
  add(keepsOld("AFailingWrite", "fail:WriteFile:1:29"));
  add(keepsOld("AFullDisk", "short:WriteFile:1:3"));
  add(keepsOld("AFailingFlush", "fail:FlushFileBuffers:1:29"));
  add(keepsOld("AFailingMove", "fail:MoveFileExA:1:5"));
  PatchCase held = keepsOld("ATargetHeldOpenWithoutSharing", "fail:MoveFileExA:1:32");
  held.heldOpen = "old.dll";
  add(held);

  // ".." and absolute arguments are joined to the install folder as given:
  // ".." reaches beside it, "C:\..." names nothing that exists.
  PatchCase beside;
  beside.name = "DotDotReachesBesideTheInstallFolder";
  beside.list = "extract ..\\beside.dat\r\nextract C:\\abs.dat\r\n";
  beside.files = {{"..\\beside.dat", "beside"}, {"C:\\abs.dat", "abs"}};
  beside.launched = {kUpdater};
  beside.besideInstall = {{"beside.dat", "beside"}};
  add(beside);
  return cases;
}

class PatchRun : public ::testing::TestWithParam<PatchCase> {};

}  // namespace

namespace patchtest {
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }
}  // namespace patchtest

namespace {

TEST_P(PatchRun, LeavesWhatTheCaseSays) {
  const PatchCase& c = GetParam();
  vtest::TempDir folder;
  patchtest::PatchFolder patch(c, folder.path());
  const vtest::ChildResult run = patch.Run();
  ASSERT_TRUE(run.started);
  EXPECT_EQ(0, run.exitCode) << run.output;
  if (vtest::MessageBoxAnswersFromEnvironment()) {
    EXPECT_EQ(c.box, run.output.find("[message box] Patcher\nArchive is corrupt.\n") != std::string::npos)
        << run.output;
  }
  bool inInstallFolder = false;
  EXPECT_EQ(c.launched, patch.Launched(c.launched.size(), &inInstallFolder));
  EXPECT_TRUE(inInstallFolder);
  if (c.install == Install::kNone) {
    EXPECT_EQ(c.atRoot, patch.AtRoot(c.atRoot));
  } else {
    EXPECT_EQ(c.after ? *c.after : c.before, patch.InstallTree());
  }
  EXPECT_EQ(c.besideInstall, patch.BesideInstall(c.besideInstall));
  if (c.settings) {
    EXPECT_EQ(patch.ExpectedSettings(), patch.PatchSettings());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PatchRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PatchCase>& each) { return each.param.name; });

}  // namespace
