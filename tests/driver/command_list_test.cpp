// The runner's steps in the test process: the list's lines, the bounds of
// the launch queue and of composed paths, the quoting of program paths, and
// settings values that do not fit a path buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& list) {
  std::vector<std::string> lines;
  uint32_t position = 0;
  while (position < list.size()) {
    char line[vpatch::kLineLength + 1];
    const uint32_t before = position;
    vpatch::ReadListLine(list.data(), static_cast<uint32_t>(list.size()), &position, line);
    EXPECT_GT(position, before);
    if (position <= before) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(CommandList, LinesEndAtCrLfAndNulAndAreCutAfter255Characters) {
  const std::string nul(1, '\0');
  const struct {
    std::string list;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\r\n\n\rb", {"a", "b"}},
      {"a" + nul + "b" + nul + nul + "\r\nc", {"a", "b", "c"}},
      {"\r\n\r\na", {"", "a"}},
      {nul, {""}},
      {std::string(300, 'x') + "\r\ny", {std::string(255, 'x'), std::string(45, 'x'), "y"}},
      {std::string(510, 'x'), {std::string(255, 'x'), std::string(255, 'x')}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, Lines(c.list)) << c.list;
}

TEST(LaunchQueue, AnEntryThatLeavesNoRoomForTheClosingNulIsDropped) {
  vpatch::LaunchQueue queue;
  vpatch::ClearLaunchQueue(&queue);
  EXPECT_FALSE(vpatch::AppendToLaunchQueue(&queue, ""));
  const std::string first(600, 'a');
  const std::string second(1024 - 601 - 2, 'b');  // fills the queue to its last byte
  EXPECT_TRUE(vpatch::AppendToLaunchQueue(&queue, first.c_str()));
  EXPECT_FALSE(vpatch::AppendToLaunchQueue(&queue, (second + "b").c_str()));
  EXPECT_TRUE(vpatch::AppendToLaunchQueue(&queue, second.c_str()));
  EXPECT_EQ(1023u, queue.position);
  EXPECT_FALSE(vpatch::AppendToLaunchQueue(&queue, "c"));
  vpatch::CloseLaunchQueue(&queue);
  EXPECT_EQ(first, std::string(queue.bytes));
  EXPECT_EQ(second, std::string(queue.bytes + 601));
  EXPECT_EQ('\0', queue.bytes[1023]);
}

// The entry of an "execute " line: its program part quoted in the install
// folder, the rest as written.
TEST(LaunchQueue, ExecuteEntriesQuoteTheirProgramPart) {
  vtest::TempDir dir;
  for (const char* name : {"setup.exe", "my setup.exe", "tool.exe", "plain"}) {
    std::ofstream(fs::path(dir.path()) / name) << "x";
  }
  fs::create_directory(fs::path(dir.path()) / "folder");
  const std::string install = dir.path();
  const struct {
    const char* argument;
    std::string program;
    const char* rest;
  } cases[] = {
      {"setup.exe -q", "setup.exe", " -q"},
      {"my setup.exe -r  x", "my setup.exe", " -r  x"},
      {"\"my setup.exe\" -s", "my setup.exe", " -s"},
      {"\"open", "open", ""},
      {"tool -x", "tool", " -x"},
      {"plain", "plain", ""},
      {"folder x", "folder", " x"},
      {"no such program.exe -y", "no", " such program.exe -y"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    char entry[vpatch::kLaunchQueueSize];
    ASSERT_TRUE(vpatch::ProgramEntry(install.c_str(), c.argument, entry, sizeof entry)) << c.argument;
    EXPECT_EQ("\"" + install + "\\" + c.program + "\"" + c.rest, std::string(entry)) << c.argument;
  }
  char small[8];
  EXPECT_FALSE(vpatch::ProgramEntry(install.c_str(), "setup.exe", small, sizeof small));
  EXPECT_STREQ("", small);
}

// Composed paths are never cut: a target that does not fit is dropped, and
// so is an interpreter that does not fit its buffer.
TEST(CommandList, LinesWhoseTargetOrInterpreterDoesNotFitAreDropped) {
  const std::string install(250, 'i');
  const struct {
    std::string line;
    bool queued;
  } cases[] = {
      {"execute 12345678", true},    // a program path of 250 + 1 + 8 = 259 characters
      {"execute 123456789", false},  // 260
      {"execute 1234567 " + std::string(200, 'x'), true},  // arguments may be longer
  };
  for (const auto& c : cases) {
    vpatch::LaunchQueue queue;
    vpatch::ClearLaunchQueue(&queue);
    vpatch::RunCommandLine(nullptr, c.line.c_str(), install.c_str(), &queue, nullptr);
    EXPECT_EQ(c.queued, queue.position != 0) << c.line;
  }
  // putenv keeps the string itself: each value gets one of its own that
  // outlives the environment's use of it (a reassigned string would free
  // the one the environment still holds).
  static std::string interpreters[2];
  for (size_t length : {259u, 260u}) {
    std::string& interpreter = interpreters[length - 259u];
    interpreter = "COMSPEC=" + std::string(length, 'c');
    putenv(&interpreter[0]);
    vpatch::LaunchQueue queue;
    vpatch::ClearLaunchQueue(&queue);
    vpatch::RunCommandLine(nullptr, "doscmd dir", "C:\\Game", &queue, nullptr);
    EXPECT_EQ(length == 259u ? std::string(259, 'c') + " /c dir" : std::string(), std::string(queue.bytes))
        << length;
  }
  static char cleared[] = "COMSPEC=";
  putenv(cleared);
}

// A value that cannot be read, or that fills the buffer without a NUL, is
// an empty or a terminated install directory; composed values are written
// whole, never cut at a path buffer.
TEST(PatchSettings, ComposedValuesAreWrittenWholeAndReadValuesAreTerminated) {
  const std::string longPath(259, 'p');
  char ownPath[vpatch::kPathSize] = "own";
  char install[vpatch::kPathSize];
  const struct {
    std::vector<uint8_t> stored;  // REG_BINARY
    bool asText;
    std::string install;
  } cases[] = {
      {std::vector<uint8_t>(longPath.begin(), longPath.end()), true, longPath},
      {std::vector<uint8_t>(260, 'b'), false, std::string(259, 'b')},
      {std::vector<uint8_t>(300, 'x'), false, ""},
  };
  for (const auto& c : cases) {
    if (c.asText) {
      ASSERT_TRUE(VRegSaveString("Dunmark", "InstallPath", 0, longPath.c_str()));
    } else {
      ASSERT_TRUE(VRegSaveData("Dunmark", "InstallPath", 0, c.stored.data(),
                               static_cast<uint32_t>(c.stored.size())));
    }
    vpatch::RecordPatchSettings(ownPath, install);
    EXPECT_EQ(c.install, std::string(install));
    char value[512];
    ASSERT_TRUE(VRegLoadString("Patch", "DstData", VREG_SECOND_ROOT, value, sizeof value));
    EXPECT_EQ(c.install + "\\Patch_rt.vlm", std::string(value));
  }
}

// The record of failures: each element the line, a tab and the reason (a
// call's text and code); line breaks and tabs inside become blanks; a full
// record keeps its first elements and says how many more failed; an empty
// one is written as an empty list.
TEST(FailureRecord, ElementsAreTheLineATabAndTheReasonAndAFullRecordSaysHowManyMore) {
  static vpatch::FailureRecord record;
  vpatch::ClearFailureRecord(&record);
  vpatch::NoteFailure(&record, "doscmd dir", "COMSPEC is not set");
  vpatch::NoteFailedCall(&record, "extract a\tb.dat", ERROR_ACCESS_DENIED);
  vpatch::NoteFailure(nullptr, "not noted", "null record");
  char text[512];
  ASSERT_TRUE(VErrGetErrorStr(ERROR_ACCESS_DENIED, text, sizeof text));
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  const std::string expected = std::string("doscmd dir\tCOMSPEC is not set") + '\0' +
                               "extract a b.dat\t" + reason + " (error 5)" + '\0';
  EXPECT_EQ(expected, std::string(record.bytes, record.length));
  EXPECT_EQ(2u, record.count);

  // Saved and read back raw: the elements and the list's closing NUL.
  auto saved = []() {
    static char data[vpatch::kFailureRecordSize + 16];
    VMemZero(data, sizeof data);
    EXPECT_TRUE(VRegLoadString("Patch", vpatch::kFailedLinesValue, VREG_SECOND_ROOT, data, sizeof data));
    size_t length = 0;
    while (length + 1 < sizeof data && !(data[length] == '\0' && (length == 0 || data[length - 1] == '\0'))) {
      ++length;
    }
    return std::string(data, length + 1);
  };
  vpatch::SaveFailureRecord(&record);
  EXPECT_EQ(expected + '\0', saved());

  vpatch::ClearFailureRecord(&record);
  const std::string line(255, 'x');
  for (int i = 0; i < 100; ++i) vpatch::NoteFailure(&record, line.c_str(), "reason");
  EXPECT_EQ(100u, record.count);
  const uint32_t kept = record.kept;
  EXPECT_LT(kept, 100u);
  EXPECT_LT(record.length, vpatch::kFailureRecordSize);
  vpatch::SaveFailureRecord(&record);
  const std::string full = saved();
  EXPECT_EQ(std::string(record.bytes, record.length) + "(more)\t" + std::to_string(100 - kept) +
                " more failures were not recorded" + '\0' + '\0',
            full);

  vpatch::ClearFailureRecord(&record);
  vpatch::SaveFailureRecord(&record);
  EXPECT_EQ(std::string(1, '\0'), saved());
}

}  // namespace
