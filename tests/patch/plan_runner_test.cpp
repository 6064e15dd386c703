// vlm plan's dry run against the runner's own steps over one table of lists:
// each list is planned and then carried out in the same install folder, and
// what the plan said of each line must be what the run did: its effects,
// what it queued, and which lines it recorded as failed and why.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "command_table.h"
#include "commands.h"
#include "delta/delta_format.h"
#include "delta_encode.h"
#include "patch_support.h"
#include "plan.h"

namespace {

namespace fs = std::filesystem;
using patchtest::Tree;

struct ListCase {
  const char* label;
  std::string list;
  Tree archived;    // the archive's other files ('\' between parts)
  Tree installed;   // the install folder before the run
  const char* comspec;  // null: not set
  std::vector<std::string> readOnly;  // files of `installed` made read-only
  Tree outside;     // files beside the install folder, in "outside"
  // Links below the install folder and what each holds ("../outside").
  std::vector<std::pair<std::string, std::string>> links;
  bool noInstall = false;  // plan and run with an empty install folder
  // The lines (by number) that the plan and the run must refuse or drop,
  // and why.
  std::map<uint32_t, vpatch::LineDrop> refused;
};

std::string Long(size_t n) { return std::string(n, 'L'); }

// In a list or a name, kDeep stands for a folder name that leaves the path
// of a short file in it room in 259 characters, but not the runner's
// temporary name beside that file (17 characters).
const char kDeep[] = "<deep>";
std::string Expanded(std::string text, const std::string& install) {
  const size_t at = text.find(kDeep);
  if (at != std::string::npos) {
    text.replace(at, sizeof kDeep - 1, std::string(MAX_PATH - 19 - install.size(), 'd'));
  }
  return text;
}

using vpatch::LineDrop;

// A line of each word of the command table: its example.
std::string Examples() {
  std::string list;
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) {
    list += vpatch::kCommandTable[i].example + std::string("\r\n");
  }
  return list;
}

// The delta lines' versions: every delta entry of the cases turns OldBin()
// into NewBin().
std::string OldBin() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "record " + std::to_string(i * 7) + " of the old release\n";
  return text;
}
std::string NewBin() {
  std::string text = OldBin();
  text.replace(1000, 10, "the new release's own words");
  return text;
}
std::string BinDelta() {
  const std::string old = OldBin(), next = NewBin();
  std::vector<uint8_t> entry;
  vdeltaenc::SmallestDeltaEntry(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                                reinterpret_cast<const uint8_t*>(next.data()), next.size(), 3,
                                entry);
  return std::string(entry.begin(), entry.end());
}
const std::string kWhole = vdelta::kFallbackSuffix;
// In an archived file's content, kDelta stands for BinDelta(), made when
// the test runs (the library's digest is not for static initialisers).
const char kDelta[] = "<delta>";
// kShared stands for the shared entry of kSharedPieces.
const char kShared[] = "<shared>";
const std::vector<std::pair<std::string, std::string>> kSharedPieces = {
    {"a.txt", "new a"}, {"Sub\\b.txt", "new b"}, {"Gone\\c.txt", "c"}, {"Data\\new.dat", "d"}};
std::string SharedEntry() {
  std::vector<vdeltaenc::SharedPiece> pieces;
  for (const auto& [name, bytes] : kSharedPieces) {
    pieces.push_back({name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  std::vector<uint8_t> entry;
  vdeltaenc::MakeSharedEntry(pieces, 3, entry);
  return std::string(entry.begin(), entry.end());
}

const ListCase kCases[] = {
    {"each command word and case",
     "delete old.dll\r\nEXTRACT Data\\New.dat\r\nExtract readme.txt\r\nexecute setup.exe -q\r\n"
     "DoSCmd del *.tmp\r\n",
     {{"Data\\New.dat", "new data"}, {"readme.txt", "read me"}},
     {{"old.dll", "old"}, {"Data/", ""}, {"readme.txt", "old text"}},
     "/bin/sh"},
    {"blanks, a tab, a missing word",
     "extract    readme.txt\nextract readme.txt \nextract\treadme.txt\n deleted x\ndeletex\n"
     "delete\nexecute\n",
     {{"readme.txt", "r"}}, {}, nullptr},
    {"a missing name and a missing folder",
     "extract nothere.txt\nextract Sub\\x.txt\ndelete absent.txt\n",
     {{"Sub\\x.txt", "x"}}, {{"keep.txt", "k"}}, nullptr},
    {"an empty execute and two queued lines",
     "execute \rexecute a.exe one\r\rexecute b.exe two\n", {}, {}, nullptr},
    {"doscmd without COMSPEC queues nothing", "doscmd echo hi\r\n", {}, {}, nullptr},
    {"doscmd with a COMSPEC with a blank", "doscmd echo hi\r\n", {}, {}, "/opt/my shell/sh"},
    {"delete then extract, extract then delete",
     "delete a.txt\nextract a.txt\nextract b.txt\ndelete b.txt\ndelete a.txt\nextract a.txt\n",
     {{"a.txt", "new a"}, {"b.txt", "new b"}}, {{"a.txt", "old a"}}, nullptr},
    {"a line of 300 characters is two lines",
     "extract " + Long(247) + "\\" + Long(44) + "\n", {}, {}, nullptr},
    {"a NUL ends a line", std::string("delete x.txt\0extract y.txt\n", 27), {{"y.txt", "y"}},
     {{"x.txt", "x"}}, nullptr},
    {"an empty list", "", {}, {}, nullptr},
    {"each word's example", Examples(), {{"Data\\new.dat", "new data"}},
     {{"old.dll", "old"}, {"Data/", ""}}, "/bin/sh"},
    {"a read-only file and a folder in the way",
     "extract locked.txt\nextract Data\ndelete locked.txt\ndelete Data\nextract fine.txt\n",
     {{"locked.txt", "new"}, {"Data", "d"}, {"fine.txt", "new f"}},
     {{"locked.txt", "old"}, {"Data/", ""}, {"fine.txt", "old f"}},
     nullptr,
     {"locked.txt"},
     {},
     {},
     false,
     {{1, LineDrop::kReadOnlyThere}, {2, LineDrop::kFolderThere}, {3, LineDrop::kReadOnlyThere},
      {4, LineDrop::kFolderThere}}},
    {"links to a folder, a file and a program",
     "extract out\\x.txt\ndelete out\\old.txt\ndelete victim.txt\nextract victim.txt\n"
     "execute tool.exe -q\nexecute out\\tool.exe\nextract out\\..\\a.txt\nextract a.txt\n",
     {{"out\\x.txt", "x"}, {"victim.txt", "v"}, {"out\\..\\a.txt", "a"}, {"a.txt", "a"}},
     {{"keep.txt", "k"}},
     nullptr,
     {},
     {{"old.txt", "old"}, {"victim.txt", "victim"}, {"tool.exe", "tool"}},
     {{"out", "../outside"}, {"victim.txt", "../outside/victim.txt"}, {"tool.exe", "../outside/tool.exe"}},
     false,
     {{1, LineDrop::kThroughLink}, {2, LineDrop::kThroughLink}, {3, LineDrop::kThroughLink},
      {4, LineDrop::kThroughLink}, {5, LineDrop::kThroughLink}, {6, LineDrop::kThroughLink},
      {7, LineDrop::kThroughLink}}},
    {"a target whose temporary name does not fit",
     "extract <deep>\\a.txt\ndelete <deep>\\a.txt\n", {{"<deep>\\a.txt", "a"}}, {}, nullptr,
     {}, {}, {}, false, {{1, LineDrop::kReplaceTooLong}}},
    {"folders made, filled, emptied and removed",
     "makedir New\nmakedir New\\Sub\nextract New\\Sub\\a.txt\nmakedir Data\\\nremovedir Empty\n"
     "removedir Empty\ndelete Full\\x.txt\nremovedir Full\nremovedir Kept\nmakedir file.txt\n"
     "removedir file.txt\nmakedir No\\Child\nmakedir ..\\beside\nmakedir Made\nextract Made\n"
     "removedir Made\nextract Made\nremovedir New\\Sub\nmakedir Made\\x\n"
     "removedir Kept\\..\\Empty2\\\nremovedir .\n",
     {{"New\\Sub\\a.txt", "a"}, {"Made", "now a file"}},
     {{"Data/", ""}, {"Empty/", ""}, {"Empty2/~0000002A0001.tmp", "left by a killed run"},
      {"Full/x.txt", "x"}, {"Kept/k.txt", "k"}, {"file.txt", "f"}},
     nullptr,
     {},
     {},
     {},
     false,
     {{10, LineDrop::kFileThere}, {11, LineDrop::kFileNotFolder}, {13, LineDrop::kNotBelowInstall},
      {15, LineDrop::kFolderThere}, {21, LineDrop::kNotBelowInstall}}},
    {"no folder made or removed through a link",
     "makedir out\\new\nremovedir out\nremovedir hollow\nmakedir hollow\\x\nmakedir fine\n", {},
     {{"keep.txt", "k"}},
     nullptr,
     {},
     {{"hollow/", ""}},
     {{"out", "../outside"}, {"hollow", "../outside/hollow"}},
     false,
     {{1, LineDrop::kThroughLink}, {2, LineDrop::kThroughLink}, {3, LineDrop::kThroughLink},
      {4, LineDrop::kThroughLink}}},
    {"no install folder", "delete a.txt\nextract b.txt\nexecute setup.exe\ndoscmd echo hi\n",
     {{"b.txt", "b"}}, {{"a.txt", "a"}, {"setup.exe", "s"}}, "/bin/sh",
     {}, {}, {}, true,
     {{1, LineDrop::kNoInstallFolder}, {2, LineDrop::kNoInstallFolder},
      {3, LineDrop::kNoInstallFolder}, {4, LineDrop::kNoInstallFolder}}},
    {"delta lines: will apply, already new, source differs with and without a copy",
     "delta a.bin\ndelta b.bin\ndelta c.bin\ndelta d.bin\ndelete e.bin\ndelta e.bin\n"
     "delta missing.bin\ndelta Sub\\f.bin\ndelta a.bin\n",
     {{"a.bin", kDelta}, {"b.bin", kDelta}, {"c.bin", kDelta}, {"d.bin", kDelta},
      {"d.bin" + kWhole, NewBin()}, {"e.bin", kDelta}, {"Sub\\f.bin", kDelta}},
     {{"a.bin", OldBin()}, {"b.bin", NewBin()}, {"c.bin", OldBin() + "mine"},
      {"d.bin", "mine"}, {"e.bin", OldBin()}, {"missing.bin", OldBin()}},
     nullptr},
    {"shared lines: a new file, a replaced one, a missing folder, a missing piece",
     "shared a.txt\nshared Sub\\b.txt\nshared Gone\\c.txt\nshared nothere.txt\n"
     "delete a.txt\nshared a.txt\n",
     {{"|shared", kShared}},
     {{"Sub/b.txt", "old b"}},
     nullptr},
    {"a delta line finds what an earlier extract wrote: the source, the new version",
     "extract Up\\..\\g.bin\ndelta g.bin\nextract Up\\..\\h.bin\ndelta h.bin\n",
     {{"Up\\..\\g.bin", OldBin()}, {"g.bin", kDelta}, {"Up\\..\\h.bin", NewBin()},
      {"h.bin", kDelta}},
     {{"Up/", ""}, {"g.bin", "mine"}},
     nullptr},
};

class PlanAndRun : public ::testing::TestWithParam<ListCase> {};

// The archive's file `name`, or null when it holds none.
const std::string* Archived(const ListCase& c, const std::string& name) {
  // Bound by reference, so the returned pointer leads into the case's own tree and lasts as long
  // as the case does. Names must match exactly, in case and in '\'.
  for (const auto& [stored, content] : c.archived) {
    if (stored == name) return &content;
  }
  return nullptr;
}

// The tree's name of a target: '/' between parts; a folder's with a '/'
// behind.
std::string Relative(const std::string& install, const std::string& target, bool folder = false) {
  std::string path = target.substr(install.size() + 1);
  for (char& ch : path) ch = ch == '\\' ? '/' : ch;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // ".." taken back, as the system reads it.
  for (size_t up = path.find("/../"); up != std::string::npos; up = path.find("/../")) {
    const size_t start = path.rfind('/', up == 0 ? 0 : up - 1);
    path.erase(start == std::string::npos ? 0 : start + 1, up + 4 - (start == std::string::npos ? 0 : start + 1));
  }
  return folder ? path + "/" : path;
}

// The record's elements: each the line (or command line) and the reason.
std::vector<std::pair<std::string, std::string>> Elements(const vpatch::FailureRecord& record) {
  std::vector<std::pair<std::string, std::string>> elements;
  for (uint32_t at = 0; at < record.length; at += static_cast<uint32_t>(strlen(record.bytes + at)) + 1) {
    const std::string element(record.bytes + at);
    const size_t tab = element.rfind('\t');
    elements.emplace_back(element.substr(0, tab), tab == std::string::npos ? "" : element.substr(tab + 1));
  }
  return elements;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How the run records a line that the plan says does nothing: the code the
// plan gives for a call that fails, a refusal by its code, another drop by
// its text; "" for the plan's own reasons (a file the archive lacks, a
// missing folder: the call's code).
std::string RecordedReason(const vplan::Step& step) {
  if (step.code != 0) return "(error " + std::to_string(step.code) + ")";
  for (uint32_t drop = 0; drop <= static_cast<uint32_t>(vpatch::kLastLineDrop); ++drop) {
    if (step.reason != vpatch::LineDropText(static_cast<LineDrop>(drop))) continue;
    const uint32_t code = vpatch::LineDropCode(static_cast<LineDrop>(drop));
    return code != 0 ? "(error " + std::to_string(code) + ")" : step.reason;
  }
  return "";
}

TEST_P(PlanAndRun, ThePlanIsWhatTheRunnerDoes) {
  const ListCase& c = GetParam();
  vtest::TempDir folder;
  const std::string install = folder.File("install");
  patchtest::WriteTree(install, c.installed);
  fs::create_directories(install);
  patchtest::WriteTree(folder.File("outside"), c.outside);
  for (const auto& [link, target] : c.links) {
    ASSERT_TRUE(vtest::MakeSymbolicLink(target, install + "/" + link)) << link;
  }
  for (const std::string& name : c.readOnly) {
    fs::permissions(fs::path(install) / name, fs::perms::owner_read, fs::perm_options::replace);
  }
  const std::string runInstall = c.noInstall ? "" : install;
  const std::string list = Expanded(c.list, install);

  std::vector<vwriter::ArchiveFile> files;
  files.push_back(vwriter::ArchiveFile{vpatch::kListName, {list.begin(), list.end()}, {}});
  for (const auto& [name, archived] : c.archived) {
    const std::string content = archived == kDelta    ? BinDelta()
                                : archived == kShared ? SharedEntry()
                                                      : archived;
    ASSERT_FALSE(content.empty() && archived == kDelta);
    files.push_back(vwriter::ArchiveFile{Expanded(name, install), {content.begin(), content.end()}, {}});
  }
  std::string error;
  const std::string archivePath = folder.File("patch.vlm");
  ASSERT_TRUE(vwriter::WriteArchiveFile(archivePath, files, vwriter::WriterOptions(), error)) << error;
  if (c.comspec != nullptr) setenv("COMSPEC", c.comspec, 1);
  else unsetenv("COMSPEC");

  HANDLE archive = nullptr;
  ASSERT_TRUE(VFileOpenArchive(WindowsFormPath(archivePath).c_str(), 0, 0, &archive));
  const Tree before = patchtest::ReadTree(install);
  const Tree outside = patchtest::ReadTree(folder.File("outside"));
  const vplan::Plan plan = vplan::PlanCommandList(archive, runInstall);
  EXPECT_EQ(before, patchtest::ReadTree(install)) << "the plan touched the folder";

  vpatch::LaunchQueue queue;
  vpatch::ClearLaunchQueue(&queue);
  static vpatch::FailureRecord record;
  vpatch::ClearFailureRecord(&record);
  vpatch::RunCommandList(archive, runInstall.c_str(), &queue, &record);
  VFileCloseArchive(archive);
  unsetenv("COMSPEC");
  for (const std::string& name : c.readOnly) {
    fs::permissions(fs::path(install) / name, fs::perms::owner_write, fs::perm_options::add);
  }
  EXPECT_EQ(outside, patchtest::ReadTree(folder.File("outside"))) << "the run acted through a link";

  // The plan's word on each line against the run's record: every line that
  // the plan says does nothing (but one without a command word) is
  // recorded, in order, with the refusal's code or the drop's text; no
  // other line is.
  std::vector<std::pair<std::string, std::string>> failures;
  for (const vplan::Step& step : plan.steps) {
    const auto refused = c.refused.find(step.number);
    if (refused != c.refused.end()) {
      EXPECT_EQ(vpatch::LineDropText(refused->second), step.reason) << step.number << ": " << step.line;
    }
    if (step.action == vplan::Action::kNothing &&
        step.reason != vpatch::LineDropText(LineDrop::kNoCommandWord)) {
      failures.emplace_back(step.line, RecordedReason(step));
    }
    if (step.action == vplan::Action::kDelta && step.delta == vplan::DeltaCase::kSourceDiffers &&
        !step.fallback) {
      failures.emplace_back(step.line, "(error 0x85100090)");
    }
  }
  const auto elements = Elements(record);
  ASSERT_EQ(failures.size(), elements.size()) << c.label;
  for (size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].first, elements[i].first) << c.label;
    EXPECT_TRUE(EndsWith(elements[i].second, failures[i].second))
        << elements[i].first << ": " << elements[i].second << ", not " << failures[i].second;
  }

  // What the plan says, carried out on the tree before; queued entries in order.
  Tree expected = before;
  std::vector<std::string> queued;
  for (const vplan::Step& step : plan.steps) {
    SCOPED_TRACE(std::to_string(step.number) + ": " + step.line);
    if (step.action == vplan::Action::kDelete) {
      const std::string path = Relative(install, step.target);
      EXPECT_EQ(step.exists, expected.count(path) == 1);
      expected.erase(path);
    } else if (step.action == vplan::Action::kExtract) {
      const std::string path = Relative(install, step.target);
      EXPECT_EQ(step.exists, expected.count(path) == 1);
      // An extract line's file, or a shared line's piece.
      const std::string* content = Archived(c, step.name);
      if (step.line.rfind("shared ", 0) == 0) {
        content = nullptr;
        for (const auto& [name, bytes] : kSharedPieces) {
          if (name == step.name) content = &bytes;
        }
      }
      ASSERT_NE(nullptr, content);
      EXPECT_EQ(content->size(), step.size);
      expected[path] = *content;
    } else if (step.action == vplan::Action::kDelta) {
      const std::string path = Relative(install, step.target);
      EXPECT_EQ(step.exists, expected.count(path) == 1);
      if (step.delta == vplan::DeltaCase::kAlreadyNew) {
        EXPECT_EQ(NewBin(), expected[path]);
      } else if (step.delta == vplan::DeltaCase::kWillApply) {
        EXPECT_EQ(OldBin(), expected[path]);
        expected[path] = NewBin();
      } else if (step.fallback) {
        const std::string* content = Archived(c, step.name + kWhole);
        ASSERT_NE(nullptr, content);
        expected[path] = *content;
      }
    } else if (step.action == vplan::Action::kMakeFolder) {
      const std::string path = Relative(install, step.target, true);
      EXPECT_EQ(step.exists, expected.count(path) == 1);
      expected[path] = "";
    } else if (step.action == vplan::Action::kRemoveFolder) {
      const std::string path = Relative(install, step.target, true);
      EXPECT_EQ(step.exists, expected.count(path) == 1);
      // The folder and what the runner sweeps from it first.
      for (auto it = expected.lower_bound(path);
           it != expected.end() && it->first.compare(0, path.size(), path) == 0;) {
        it = expected.erase(it);
      }
    } else if (step.action == vplan::Action::kQueue) {
      queued.push_back(step.entry);
    } else {
      EXPECT_FALSE(step.reason.empty());
    }
  }
  EXPECT_EQ(expected, patchtest::ReadTree(install)) << c.label;
  std::vector<std::string> run;
  for (const char* entry = queue.bytes; *entry != '\0'; entry += strlen(entry) + 1) run.push_back(entry);
  EXPECT_EQ(queued, run) << c.label;
  // Nothing queued: the updater is what starts, if there is an install
  // folder.
  if (run.empty() && !c.noInstall) run.push_back("\"" + install + "\\tlupdate.exe\"");
  EXPECT_EQ(run, plan.starts) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Lists, PlanAndRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase>& param) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so the index stands in for the label, which appears in the failure
                           // messages instead.
                           return "List" + std::to_string(param.index);
                         });

// The lines the plan gives for the first case: each effect in words.
TEST(Plan, SaysWhatEachLineDoesAndWhy) {
  vtest::TempDir folder;
  const std::string install = folder.File("install");
  patchtest::WriteTree(install, {{"old.dll", "x"}});
  vlmtest::Write(fs::path(folder.path()) / "files" / vpatch::kListName,
                 "delete old.dll\r\nextract a.txt\r\nextract No\\b.txt\r\nfrobnicate\r\n"
                 "execute setup.exe -q\r\n");
  vlmtest::Write(fs::path(folder.path()) / "files/a.txt", "abc");
  vlmtest::Write(fs::path(folder.path()) / "files/No/b.txt", "b");
  ASSERT_EQ(0, vlmtest::Vlm({"create", folder.File("p.vlm"), folder.File("files")}).exitCode);
  const auto planned = vlmtest::Vlm({"plan", folder.File("p.vlm"), "--install", install});
  ASSERT_EQ(0, planned.exitCode) << planned.output;
  // Shown as the runner names it: '\' between folders.
  std::string shown = install;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  for (const std::string& text :
       {"deletes " + shown + "\\old.dll\n", "writes " + shown + "\\a.txt (3 bytes, a new file)",
        std::string("the target folder does not exist"), std::string("no command word: ignored"),
        "queues \"" + shown + "\\setup.exe\" -q", "then starts: \"" + shown + "\\setup.exe\" -q"}) {
    EXPECT_NE(std::string::npos, planned.output.find(text)) << text << "\n" << planned.output;
  }
  const auto json = vlmtest::Vlm({"plan", folder.File("p.vlm"), "--install", install, "--json"});
  EXPECT_NE(std::string::npos, json.output.find("{\"number\": 2, \"line\": \"extract a.txt\", "
                                                "\"action\": \"extract\""))
      << json.output;
  // A key that did not sign it: the runner would call it corrupt.
  const auto wrongKey = vlmtest::Vlm({"plan", folder.File("p.vlm"), "--install", install, "--pub",
                                      patchtest::TestKey(".pub")});
  EXPECT_NE(0, wrongKey.exitCode);
  EXPECT_NE(std::string::npos, wrongKey.output.find("Archive is corrupt.")) << wrongKey.output;
}

}  // namespace

namespace {

// The words the plan gives for folder lines, in text and in JSON.
TEST(Plan, SaysWhatEachFolderLineDoes) {
  vtest::TempDir folder;
  const std::string install = folder.File("install");
  patchtest::WriteTree(install, {{"Data/", ""}, {"Empty/", ""}, {"Full/mine.txt", "m"}, {"f.txt", "f"}});
  vlmtest::Write(fs::path(folder.path()) / "files" / vpatch::kListName,
                 "makedir New\r\nmakedir Data\r\nmakedir f.txt\r\nmakedir No\\Child\r\n"
                 "removedir Empty\r\nremovedir Gone\r\nremovedir Full\r\nremovedir ..\r\n");
  ASSERT_EQ(0, vlmtest::Vlm({"create", folder.File("p.vlm"), folder.File("files")}).exitCode);
  const auto planned = vlmtest::Vlm({"plan", folder.File("p.vlm"), "--install", install});
  ASSERT_EQ(0, planned.exitCode) << planned.output;
  std::string shown = install;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  for (const std::string& text :
       {"makes " + shown + "\\New\n", "makes " + shown + "\\Data (already there: nothing to do)",
        std::string("refused: a file is there, where the folder would be made"),
        std::string("the parent folder does not exist"), std::string("(error 3)"),
        "removes " + shown + "\\Empty (empty)", "removes " + shown + "\\Gone (not there: nothing to remove)",
        std::string("not empty: refused (the runner removes only an empty folder; all it holds "
                    "stays) (error 145)"),
        std::string("refused: the path names no folder below the install folder")}) {
    EXPECT_NE(std::string::npos, planned.output.find(text)) << text << "\n" << planned.output;
  }
  const auto json = vlmtest::Vlm({"plan", folder.File("p.vlm"), "--install", install, "--json"});
  for (const std::string& text :
       {std::string("{\"number\": 1, \"line\": \"makedir New\", \"action\": \"makedir\", \"target\": "),
        std::string("{\"number\": 5, \"line\": \"removedir Empty\", \"action\": \"removedir\", "),
        std::string("\"line\": \"removedir Full\", \"action\": \"nothing\", \"reason\": \"not empty: "
                    "refused (the runner removes only an empty folder; all it holds stays)\", "
                    "\"code\": 145}")}) {
    EXPECT_NE(std::string::npos, json.output.find(text)) << text << "\n" << json.output;
  }
}

}  // namespace
