// The patch runner end to end: each case builds a patch, runs it as a
// process beside an installed product and checks what it left. The same
// table runs natively and under Wine, so a patch has the same effect on
// both: the same files, the same programs started, the same settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "delta/delta_format.h"
#include "delta/shared_format.h"
#include "delta_encode.h"
#include "patch_case.h"

namespace {

using patchtest::Archive;
using patchtest::Failure;
using patchtest::Install;
using patchtest::kProgram;
using patchtest::PatchCase;
using patchtest::Runner;
using patchtest::Tree;

const std::vector<std::string> kUpdater = {"tlupdate.exe"};

// How the reason of a failed call ends: its code.
std::string Code(uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, code > 0xFFFFu ? "(error 0x%08X)" : "(error %u)", code);
  return text;
}
// The reason of a line dropped before it acted.
std::string Dropped(vpatch::LineDrop drop) { return vpatch::LineDropText(drop); }
const std::string kNotInstalled = Dropped(vpatch::LineDrop::kNoInstallFolder);
const Failure kUpdaterNotStarted = {
    "tlupdate.exe", "no install folder (InstallPath is missing or empty): not started"};
// The record of a run whose archive is corrupt: the patch's own path.
std::vector<Failure> Corrupt(uint32_t code) { return {{"*", Code(code)}}; }

// The install folder of most cases: the updater, an old file, a data file in
// a lower-case folder, a setup program.
const Tree kInstalled = {{"tlupdate.exe", kProgram},
                         {"old.dll", "old"},
                         {"data/new.dat", "old data"},
                         {"setup.exe", kProgram}};

// The two versions of a product file that the delta cases use, and the
// delta between them.
std::string OldGame() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "level " + std::to_string(i) + ": walls, doors, keys\r\n";
  return text;
}
std::string NewGame() {
  std::string text = OldGame();
  text.replace(2000, 40, "a new room with a new door and a new key\r\n");
  return text + "level 400: the new end\r\n";
}
std::string GameDelta() {
  const std::string old = OldGame();
  const std::string next = NewGame();
  std::vector<uint8_t> entry;
  vdeltaenc::MakeDeltaEntry(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                            reinterpret_cast<const uint8_t*>(next.data()), next.size(),
                            vdelta::kCodecPrefix, 3, entry);
  return std::string(entry.begin(), entry.end());
}

// A shared entry of the pieces (name, bytes).
std::string SharedEntry(const std::vector<std::pair<std::string, std::string>>& pieces) {
  std::vector<vdeltaenc::SharedPiece> shared;
  for (const auto& [name, bytes] : pieces) {
    shared.push_back({name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  std::vector<uint8_t> entry;
  vdeltaenc::MakeSharedEntry(shared, 3, entry);
  return std::string(entry.begin(), entry.end());
}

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
  tampered.exitCode = 4;
  tampered.failed = Corrupt(ERROR_NOT_AUTHENTICATED);
  tampered.launched = {};
  tampered.after = std::nullopt;
  tampered.settings = false;
  add(tampered);

  PatchCase otherKey = tampered;
  otherKey.name = "AnArchiveSignedWithAnotherKeyIsCorrupt";
  otherKey.archive = Archive::kSignedOtherKey;
  add(otherKey);

  // The keyless runner keyed by vlm runner checks as the one built with the
  // key does.
  for (PatchCase keyed : {valid, tampered, otherKey}) {
    keyed.name += "ByAVlmKeyedRunner";
    keyed.runner = Runner::kVlmKeyed;
    add(keyed);
  }

  PatchCase noSignature;
  noSignature.name = "WithoutSignatureTheBoxAndNothingElseButTheSettings";
  noSignature.archive = Archive::kNoSignature;
  noSignature.list = "extract a.dat\r\nexecute setup.exe\r\n";
  noSignature.files = {{"a.dat", "new"}};
  noSignature.before = kInstalled;
  noSignature.box = true;
  noSignature.exitCode = 4;
  noSignature.failed = Corrupt(ERROR_NOT_AUTHENTICATED);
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
  noArchive.exitCode = 4;
  noArchive.failed = Corrupt(VELLUM_ERROR_NOT_ARCHIVE);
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
  // The updater is the product's: when it is not there, that is recorded,
  // but the patch did all it says.
  PatchCase noUpdater = missing;
  noUpdater.name = "AMissingUpdaterIsRecordedButTheRunIsGood";
  noUpdater.before = {{"old.dll", "old"}};
  noUpdater.launched = {};
  noUpdater.failed = {{"*", Code(ERROR_FILE_NOT_FOUND)}};
  add(noUpdater);
  PatchCase unreadable = missing;
  unreadable.name = "AnUnreadableListStartsTheUpdater";
  unreadable.archive = Archive::kUnreadableList;
  std::string executes;
  for (int i = 0; i < 40; ++i) executes += "execute setup.exe\r\n";
  unreadable.list = executes;
  unreadable.before = kInstalled;
  unreadable.exitCode = 2;
  unreadable.failed = {{"Prepatch.lst", Code(VELLUM_ERROR_FILE_CORRUPT)}};
  add(unreadable);
  // The list is read whole up to its bound: one byte more and none of it
  // is carried out.
  PatchCase atBound = unchecked;
  atBound.name = "AListOfTheLargestSizeIsCarriedOut";
  atBound.list = "extract a.dat\r\n";
  atBound.list->resize(vpatch::kListMostBytes, '\n');
  atBound.settings = false;
  add(atBound);
  PatchCase overBound = atBound;
  overBound.name = "AListOverTheLargestSizeIsNotRead";
  overBound.list->push_back('\n');
  overBound.after = std::nullopt;
  overBound.exitCode = 2;
  overBound.failed = {{"Prepatch.lst", vpatch::kListTooLarge}};
  add(overBound);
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
  // A missing file to delete is no failure; a name the archive lacks is.
  words.exitCode = 2;
  words.failed = {{"extract d.dat ", Code(ERROR_FILE_NOT_FOUND)}};
  add(words);

  PatchCase bareExecute;
  bareExecute.name = "AnExecuteLineWithNothingBehindItQueuesAnEntryThatFails";
  bareExecute.list = "execute \r\n";
  bareExecute.launched = {};
  bareExecute.exitCode = 2;
  bareExecute.failed = {{"*", ""}};  // the folder's path as a program: the system's reason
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
  noInterpreter.exitCode = 2;
  noInterpreter.failed = {{"doscmd del C:\\Game\\*.tmp", Dropped(vpatch::LineDrop::kNoInterpreter)}};
  add(noInterpreter);

  // Without an install folder nothing acts: no target at the root of the
  // drive is deleted or written, nothing is queued, and the updater
  // ("\tlupdate.exe" there) is not started either.
  for (const auto& [name, install] : {std::make_pair("WithoutInstallPathNothingActs", Install::kNone),
                                      std::make_pair("WithAnEmptyInstallPathNothingActs", Install::kEmpty)}) {
    PatchCase unrooted;
    unrooted.name = name;
    unrooted.install = install;
    unrooted.list =
        "delete vellum-patch-root-old.dat\r\n"
        "extract vellum-patch-root.dat\r\n"
        "nothing to see\r\n"
        "execute tlupdate.exe\r\n"
        "doscmd del *.dat\r\n";
    unrooted.files = {{"vellum-patch-root.dat", "at the root"}};
    unrooted.rootBefore = {{"vellum-patch-root-old.dat", "old at the root"}};
    unrooted.environment = {{"COMSPEC", "{case}/shell/cmd.exe"}};
    unrooted.launched = {};
    unrooted.settings = true;
    unrooted.exitCode = 3;
    unrooted.failed = {{"delete vellum-patch-root-old.dat", kNotInstalled},
                       {"extract vellum-patch-root.dat", kNotInstalled},
                       {"execute tlupdate.exe", kNotInstalled},
                       {"doscmd del *.dat", kNotInstalled},
                       kUpdaterNotStarted};
    add(unrooted);
  }
  PatchCase unrootedNoList;
  unrootedNoList.name = "WithoutInstallPathTheUpdaterIsNotStarted";
  unrootedNoList.install = Install::kNone;
  unrootedNoList.exitCode = 3;
  unrootedNoList.failed = {kUpdaterNotStarted};
  add(unrootedNoList);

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
  // Each failed line is recorded with its reason; the lines after it still
  // run, and the updater still starts.
  extracts.list =
      "extract missing\\x.dat\r\n"  // no such folder: not created
      "extract locked.dat\r\n"      // a read-only target
      "delete locked.dat\r\n"
      "extract data\r\n"            // a folder is there
      "delete data\r\n"
      "extract data\\new.dat\r\n";
  extracts.files = {{"missing\\x.dat", "x"}, {"locked.dat", "new locked"}, {"data", "a file"},
                    {"data\\new.dat", "new data"}};
  extracts.before = Changed({{"locked.dat", "old locked"}});
  extracts.readOnly = {"locked.dat"};
  extracts.launched = {kUpdater};
  extracts.after = Changed({{"locked.dat", "old locked"}, {"data/new.dat", "new data"}});
  extracts.exitCode = 2;
  extracts.failed = {{"extract missing\\x.dat", Code(ERROR_PATH_NOT_FOUND)},
                     {"extract locked.dat", Code(ERROR_ACCESS_DENIED)},
                     {"delete locked.dat", Code(ERROR_ACCESS_DENIED)},
                     {"extract data", Code(ERROR_ACCESS_DENIED)},
                     {"delete data", Code(ERROR_ACCESS_DENIED)}};
  add(extracts);

  // Temporary files that an earlier run left (killed while it wrote) go
  // from each folder the run writes in, before its first write there; a
  // user's file of a near name stays, and so does what lies in a folder the
  // run does not write in.
  PatchCase leftovers;
  leftovers.name = "TemporaryFilesLeftByAnEarlierRunAreSweptWhereTheRunWrites";
  leftovers.list = "extract a.dat\r\nextract data\\new.dat\r\nextract data\\b.dat\r\n";
  leftovers.files = {{"a.dat", "A"}, {"data\\new.dat", "new data"}, {"data\\b.dat", "B"}};
  leftovers.before = Changed({{"~0000002A0007.tmp", "left"},
                              {"~1234.tmp", "a user's"},
                              {"data/~0000002A0008.tmp", "left"},
                              {"data/~0000002a0009.tmp", "a user's"},
                              {"data/~0000002A000A.TMP.bak", "a user's"},
                              {"other/~0000002A000B.tmp", "not a folder written"}});
  leftovers.launched = {kUpdater};
  leftovers.after = Changed({{"~0000002A0007.tmp", ""},
                             {"data/~0000002A0008.tmp", ""},
                             {"a.dat", "A"},
                             {"data/new.dat", "new data"},
                             {"data/b.dat", "B"}},
                            leftovers.before);
  add(leftovers);

  // What the archive holds is what is written: a file whose sectors are
  // damaged, or that claims more than the archive holds (1 GiB in a few
  // hundred bytes), is not written; the old file stays, the line is
  // recorded and the next line still runs.
  for (const auto& [name, archive] : {std::make_pair("ADamagedFileIsNotWritten", Archive::kDamagedFile),
                                      std::make_pair("AFileClaimingMoreThanTheArchiveIsNotWritten",
                                                     Archive::kOversized)}) {
    PatchCase damaged;
    damaged.name = name;
    damaged.archive = archive;
    damaged.list = "extract old.dll\r\nextract data\\new.dat\r\n";
    damaged.files = {{"old.dll", std::string(3000, 'n')}, {"data\\new.dat", "new data"}};
    damaged.before = kInstalled;
    damaged.launched = {kUpdater};
    damaged.after = Changed({{"data/new.dat", "new data"}});
    damaged.exitCode = 2;
    damaged.failed = {{"extract old.dll", Code(VELLUM_ERROR_FILE_CORRUPT)}};
    add(damaged);
  }
  // The first extraction fails at one step, the second goes through.
  auto keepsOld = [](const std::string& name, const std::string& rule, uint32_t code) {
    PatchCase fault;
    fault.name = name + "KeepsTheOldFile";
    fault.runner = Runner::kFaulty;
    fault.faults = {rule};
    fault.list = "extract old.dll\r\nextract data\\new.dat\r\n";
    fault.files = {{"old.dll", "new dll"}, {"data\\new.dat", "new data"}};
    fault.before = kInstalled;
    fault.launched = {kUpdater};
    fault.after = Changed({{"data/new.dat", "new data"}});
    fault.exitCode = 2;
    fault.failed = {{"extract old.dll", Code(code)}};
    return fault;
  };
  add(keepsOld("AFailingWrite", "fail:WriteFile:1:29", ERROR_WRITE_FAULT));
  add(keepsOld("AFullDisk", "short:WriteFile:1:3", ERROR_DISK_FULL));
  add(keepsOld("AFailingFlush", "fail:FlushFileBuffers:1:29", ERROR_WRITE_FAULT));
  add(keepsOld("AFailingMove", "fail:MoveFileExA:1:5", ERROR_ACCESS_DENIED));
  // A file held open by another program is not replaced, however it is
  // shared: the system's move refuses it with "access denied", also with
  // delete sharing (as Wine shows).
  for (const auto& [name, sharing] :
       {std::make_pair("ForReadingOnly", static_cast<uint32_t>(FILE_SHARE_READ)),
        std::make_pair("ForReadingAndWriting", static_cast<uint32_t>(FILE_SHARE_READ | FILE_SHARE_WRITE)),
        std::make_pair("SharedForDeletionToo",
                       static_cast<uint32_t>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))}) {
    PatchCase held = keepsOld(std::string("ATargetHeldOpen") + name, "fail:MoveFileExA:1:5",
                              ERROR_ACCESS_DENIED);
    held.heldOpen = "old.dll";
    held.heldSharing = sharing;
    add(held);
  }

  // ".." and absolute arguments are joined to the install folder as given:
  // ".." reaches beside it, "C:\..." names nothing that exists.
  PatchCase beside;
  beside.name = "DotDotReachesBesideTheInstallFolder";
  beside.list = "extract ..\\beside.dat\r\nextract C:\\abs.dat\r\n";
  beside.files = {{"..\\beside.dat", "beside"}, {"C:\\abs.dat", "abs"}};
  beside.launched = {kUpdater};
  beside.besideInstall = {{"beside.dat", "beside"}};
  beside.exitCode = 2;
  beside.failed = {{"extract C:\\abs.dat", ""}};
  add(beside);

  // Links below the install folder lead out of it: to a folder, to a file,
  // to a program. No line acts through one, nor on one (deleting a link
  // must not delete what it leads to, as Wine's DeleteFileA would); each is
  // recorded, and what lies outside stays as it was.
  PatchCase links;
  links.name = "NoLineActsThroughALink";
  links.list =
      "extract out\\x.dat\r\n"         // a link to a folder on the way
      "delete out\\old.dll\r\n"
      "delete out\r\n"                 // the link to the folder itself
      "extract out\\..\\y.dat\r\n"    // the link is met before ".."
      "extract victim.txt\r\n"         // a link to a file at the target
      "delete victim.txt\r\n"
      "execute out\\tool.exe -a\r\n"   // a program through a link
      "execute tool.exe -b\r\n"        // a program that is a link
      "execute helper -c\r\n"          // as the system finds it: helper.exe
      "extract a.dat\r\n";
  links.files = {{"out\\x.dat", "x"}, {"out\\..\\y.dat", "y"}, {"victim.txt", "new victim"},
                 {"a.dat", "a"}};
  links.before = kInstalled;
  links.outside = {{"old.dll", "outside old"}, {"victim.txt", "outside victim"}, {"tool.exe", kProgram},
                   {"helper.exe", kProgram}};
  links.links = {{"install/out", "../outside"},
                 {"install/victim.txt", "../outside/victim.txt"},
                 {"install/tool.exe", "../outside/tool.exe"},
                 {"install/helper.exe", "../outside/helper.exe"}};
  links.launched = {kUpdater};
  links.after = Changed({{"a.dat", "a"}});
  links.exitCode = 2;
  for (const char* line : {"extract out\\x.dat", "delete out\\old.dll", "delete out",
                           "extract out\\..\\y.dat", "extract victim.txt", "delete victim.txt",
                           "execute out\\tool.exe -a", "execute tool.exe -b", "execute helper -c"}) {
    links.failed.push_back({line, Code(vpatch::kErrorStoppedOnLink)});
  }
  add(links);

  // The folder words: one folder a line, parents first; a folder that is
  // there already, or not there to remove, is no failure. A folder that is
  // not empty (but for an earlier run's temporary files) is never emptied:
  // the user's file stays and the line is recorded. Nothing is made or removed in a file's place, below a
  // missing folder, or anywhere but below the install folder.
  PatchCase folders;
  folders.name = "FoldersAreMadeAndRemovedOneALine";
  folders.list =
      "makedir New\r\n"
      "makedir New\\Deep\\\r\n"        // a trailing separator
      "extract New\\Deep\\a.dat\r\n"   // into the folder just made
      "makedir DATA\r\n"                  // already there, in another case
      "makedir Empty\r\n"
      "delete old maps\\level.map\r\n"
      "removedir old maps\r\n"            // emptied by the line before
      "removedir gone\r\n"
      "removedir gone\r\n"                // no longer there
      "removedir Missing\\Child\r\n"     // nor its parent
      "removedir keep\r\n"                // holds the user's file
      "makedir old.dll\r\n"               // a file in the way
      "removedir setup.exe\r\n"           // a file, not a folder
      "makedir Missing\\Child\r\n"       // no parent: none is made on the way
      "removedir ..\\outside\r\n"        // beside the install folder
      "removedir .\r\n"                   // the install folder itself
      "removedir Gone Too\\\r\n";
  folders.files = {{"New\\Deep\\a.dat", "deep"}};
  // A killed run's temporary file is no user's: it does not keep a folder.
  folders.before = Changed({{"gone/~0000002A00C1.tmp", "left"},
                            {"Gone Too/", patchtest::kFolder},
                            {"keep/mine.txt", "the user's"},
                            {"keep/~0000002A00C2.tmp", "left"},
                            {"old maps/level.map", "map"}});
  folders.outside = {{"x.txt", "beside"}};
  folders.launched = {kUpdater};
  folders.after = Changed({{"New/Deep/a.dat", "deep"},
                           {"Empty/", patchtest::kFolder},
                           {"keep/mine.txt", "the user's"}});
  folders.exitCode = 2;
  folders.failed = {{"removedir keep", Code(ERROR_DIR_NOT_EMPTY)},
                    {"makedir old.dll", Code(ERROR_ALREADY_EXISTS)},
                    {"removedir setup.exe", Code(ERROR_DIRECTORY)},
                    {"makedir Missing\\Child", Code(ERROR_PATH_NOT_FOUND)},
                    {"removedir ..\\outside", Code(ERROR_BAD_PATHNAME)},
                    {"removedir .", Code(ERROR_BAD_PATHNAME)}};
  add(folders);

  // A folder is never made or removed through a link, nor is a link to a
  // folder removed: what lies outside stays, an empty folder there too
  // (Wine's call would remove the folder a link leads to).
  PatchCase folderLinks;
  folderLinks.name = "NoFolderIsMadeOrRemovedThroughALink";
  folderLinks.list =
      "makedir out\\new\r\n"
      "removedir out\\hollow\r\n"
      "removedir hollow\r\n"
      "makedir hollow\r\n"
      "removedir out\r\n"
      "makedir victim.txt\r\n"
      "makedir fine\r\n";
  folderLinks.before = kInstalled;
  folderLinks.outside = {{"hollow/", patchtest::kFolder}, {"victim.txt", "outside victim"}};
  folderLinks.links = {{"install/out", "../outside"},
                       {"install/hollow", "../outside/hollow"},
                       {"install/victim.txt", "../outside/victim.txt"}};
  folderLinks.launched = {kUpdater};
  folderLinks.after = Changed({{"fine/", patchtest::kFolder}});
  folderLinks.exitCode = 2;
  for (const char* line : {"makedir out\\new", "removedir out\\hollow", "removedir hollow",
                           "makedir hollow", "removedir out", "makedir victim.txt"}) {
    folderLinks.failed.push_back({line, Code(vpatch::kErrorStoppedOnLink)});
  }
  add(folderLinks);

  // The install folder itself is the user's: it may be a link.
  PatchCase linked;
  linked.name = "TheInstallFolderMayBeALink";
  linked.install = Install::kLinked;
  linked.list = "delete old.dll\r\nextract data\\new.dat\r\nexecute setup.exe -q\r\n";
  linked.files = {{"data\\new.dat", "new data"}};
  linked.before = kInstalled;
  linked.launched = {{"setup.exe", "-q"}};
  linked.after = Changed({{"old.dll", ""}, {"data/new.dat", "new data"}});
  linked.settings = true;
  add(linked);

  // "delta NAME": each case of the file at the target. The delta (of the
  // prefix codec, which both builds make) turns kOldGame into kNewGame.
  const std::string entry = GameDelta();
  PatchCase applies;
  applies.name = "ADeltaTurnsTheOldVersionIntoTheNew";
  applies.list = "delta game.bin\r\n";
  applies.files = {{"game.bin", entry}};
  applies.before = Changed({{"game.bin", OldGame()}});
  applies.launched = {kUpdater};
  applies.after = Changed({{"game.bin", NewGame()}});
  add(applies);
  PatchCase alreadyNew = applies;
  alreadyNew.name = "ADeltaLeavesTheNewVersionAlone";
  alreadyNew.before = Changed({{"game.bin", NewGame()}});
  alreadyNew.after = std::nullopt;
  add(alreadyNew);
  PatchCase userModified = applies;
  userModified.name = "ADeltaKeepsAFileTheUserChangedAndRecordsIt";
  userModified.before = Changed({{"game.bin", OldGame() + "my own line\r\n"}});
  userModified.after = std::nullopt;
  userModified.exitCode = 2;
  userModified.failed = {{"delta game.bin", Code(VELLUM_ERROR_DELTA_SOURCE)}};
  add(userModified);
  PatchCase missingFile = userModified;
  missingFile.name = "ADeltaWithoutItsFileFails";
  missingFile.before = kInstalled;
  add(missingFile);
  PatchCase fallback = userModified;
  fallback.name = "ADeltaWithAWholeCopyReplacesAFileTheUserChanged";
  fallback.files = {{"game.bin", entry},
                    {std::string("game.bin") + vdelta::kFallbackSuffix, NewGame()}};
  fallback.after = Changed({{"game.bin", NewGame()}});
  fallback.exitCode = 0;
  fallback.failed = {};
  add(fallback);
  PatchCase damaged = applies;
  damaged.name = "ADamagedDeltaFailsAndKeepsTheFile";
  damaged.files = {{"game.bin", entry.substr(0, entry.size() - 8)}};
  damaged.after = std::nullopt;
  damaged.exitCode = 2;
  damaged.failed = {{"delta game.bin", Code(VELLUM_ERROR_FILE_CORRUPT)}};
  add(damaged);
  PatchCase wrongResult = damaged;
  wrongResult.name = "ADeltaThatMakesAnotherContentFailsAndKeepsTheFile";
  std::string otherTarget = entry;
  otherTarget[vdelta::kHeaderTargetDigest] = static_cast<char>(otherTarget[vdelta::kHeaderTargetDigest] ^ 1);
  wrongResult.files = {{"game.bin", otherTarget}};
  wrongResult.failed = {{"delta game.bin", Code(VELLUM_ERROR_DELTA_RESULT)}};
  add(wrongResult);

  // "shared NAME": pieces of the archive's shared entry, one replacing a
  // file, one new; a piece the entry lacks fails its line alone.
  PatchCase shared;
  shared.name = "ASharedEntryWritesItsPieces";
  shared.list = "shared data\\new.dat\r\nshared readme.txt\r\nshared missing.txt\r\n";
  shared.files = {{vdelta::kSharedEntryName,
                   SharedEntry({{"data\\new.dat", "new data"}, {"readme.txt", "read me"}})}};
  shared.before = kInstalled;
  shared.launched = {kUpdater};
  shared.after = Changed({{"data/new.dat", "new data"}, {"readme.txt", "read me"}});
  shared.exitCode = 2;
  shared.failed = {{"shared missing.txt", Code(ERROR_FILE_NOT_FOUND)}};
  add(shared);
  PatchCase damagedShared = shared;
  damagedShared.name = "ADamagedSharedEntryWritesNothing";
  const std::string whole = SharedEntry({{"data\\new.dat", "new data"}});
  damagedShared.list = "shared data\\new.dat\r\n";
  damagedShared.files = {{vdelta::kSharedEntryName, whole.substr(0, whole.size() - 1)}};
  damagedShared.after = std::nullopt;
  damagedShared.failed = {{"shared data\\new.dat", Code(VELLUM_ERROR_FILE_CORRUPT)}};
  add(damagedShared);
  return cases;
}

class PatchRun : public ::testing::TestWithParam<PatchCase> {};

}  // namespace

namespace patchtest {
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }
}  // namespace patchtest

namespace {

// The record of failures, one element per line in `elements`.
std::string Shown(const std::optional<std::vector<std::string>>& elements) {
  if (!elements) return "(no record)";
  std::string shown;
  for (const std::string& element : *elements) shown += "\n  " + element;
  return shown.empty() ? "(empty)" : shown;
}

TEST_P(PatchRun, LeavesWhatTheCaseSays) {
  const PatchCase& c = GetParam();
  vtest::TempDir folder;
  patchtest::PatchFolder patch(c, folder.path());
  ASSERT_EQ("", patch.problems());
  const vtest::ChildResult run = patch.Run();
  ASSERT_TRUE(run.started);
  EXPECT_EQ(c.exitCode, run.exitCode) << run.output;
  if (vtest::MessageBoxAnswersFromEnvironment()) {
    EXPECT_EQ(c.box, run.output.find("[message box] Patcher\nArchive is corrupt.\n") != std::string::npos)
        << run.output;
  }
  bool inInstallFolder = false;
  EXPECT_EQ(c.launched, patch.Launched(c.launched.size(), &inInstallFolder));
  EXPECT_TRUE(inInstallFolder);
  if (patch.AtTheRoot()) {
    // What is at the root: what was there, and what the case says it made;
    // none of the archive's files besides.
    Tree names = c.atRoot;
    Tree expected = c.rootBefore;
    names.insert(c.rootBefore.begin(), c.rootBefore.end());
    expected.insert(c.atRoot.begin(), c.atRoot.end());
    for (const auto& file : c.files) names[file.first] = "";
    EXPECT_EQ(expected, patch.AtRoot(names));
  } else {
    EXPECT_EQ(c.after ? *c.after : c.before, patch.InstallTree());
  }
  EXPECT_EQ(c.besideInstall, patch.BesideInstall(c.besideInstall));
  EXPECT_EQ(c.outside, patch.OutsideTree());
  if (c.settings) {
    EXPECT_EQ(patch.ExpectedSettings(), patch.PatchSettings());
  }
  const auto record = patch.FailedLines();
  EXPECT_TRUE(record && patchtest::RecordMatches(c.failed, *record)) << Shown(record);
}

INSTANTIATE_TEST_SUITE_P(Table, PatchRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PatchCase>& each) { return each.param.name; });

// The record describes the last run only: a good run after a failed one
// leaves it empty.
TEST(PatchRunRecord, AGoodRunAfterAFailedOneEmptiesTheRecord) {
  PatchCase c;
  c.name = "record";
  c.list = "extract locked.dat\r\n";
  c.files = {{"locked.dat", "new locked"}};
  c.before = {{"tlupdate.exe", kProgram}, {"locked.dat", "old locked"}};
  c.readOnly = {"locked.dat"};
  vtest::TempDir folder;
  patchtest::PatchFolder patch(c, folder.path());
  const vtest::ChildResult failed = patch.Run();
  EXPECT_EQ(2, failed.exitCode) << failed.output;
  const auto first = patch.FailedLines();
  EXPECT_TRUE(first && patchtest::RecordMatches({{"extract locked.dat", Code(ERROR_ACCESS_DENIED)}},
                                                *first))
      << Shown(first);

  std::filesystem::permissions(std::filesystem::path(patch.install()) / "locked.dat",
                               std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  const vtest::ChildResult good = patch.Run();
  EXPECT_EQ(0, good.exitCode) << good.output;
  EXPECT_EQ(std::optional<std::vector<std::string>>(std::vector<std::string>()), patch.FailedLines());
  EXPECT_EQ(Tree({{"tlupdate.exe", kProgram}, {"locked.dat", "new locked"}}), patch.InstallTree());
}

}  // namespace
