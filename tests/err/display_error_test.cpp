// The fatal error report as a user meets it: in a child process, answered
// through the message box setting where the platform layer takes one. Under
// Wine the tests run with no display, where the box fails to appear; the
// answered boxes there are covered by report_box_wine.sh.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using vtest::ChildResult;

// Runs the child with its arguments in the order it reads them: mode, code, name, line,
// recoverable, exit code. The answer travels in the environment. Debug output is switched on for
// each of these runs because TheBoxAndTheDebuggerLine looks for the debugger's line in the same
// captured output as the box.
ChildResult RunReport(const std::vector<std::string>& arguments, const std::string& answer,
                      const std::string& program = vtest::SiblingProgram("report_box_child")) {
  return vtest::RunChild(program, arguments,
                         {{"VELLUM_MESSAGEBOX_ANSWER", answer}, {"VELLUM_DEBUG_OUTPUT", "1"}});
}

bool Has(const ChildResult& child, const std::string& text) {
  return child.output.find(text) != std::string::npos;
}

// GTEST_SKIP returns from the function it is expanded in, so this has to stand in the test body
// itself, before the child starts; inside a helper it would leave only the helper. The if is open,
// so an else after it would bind to it.
#define REQUIRE_ANSWERS_FROM_SETTING()                                              \
  if (!vtest::MessageBoxAnswersFromEnvironment())                                   \
  GTEST_SKIP() << "the system's box needs a user here; see report_box_wine.sh"

TEST(DisplayError, NotRecoverableEndsTheProcessWithTheExitCode) {
  // OK natively; under Wine with no display the box fails, which ends it too.
  ChildResult child = RunReport({"report", "0x85100083", "C:\\data.vlm", "-4", "0", "5"}, "ok");
  ASSERT_TRUE(child.started);
  EXPECT_EQ(5, child.exitCode) << child.output;
  // The child prints "went on" and exits with 0 once the report call returns, so exit code 5
  // without that text means the call never came back.
  EXPECT_FALSE(Has(child, "went on")) << child.output;
}

// The report is recoverable, yet it ends with code 6: with no box there is no answer that could
// let it go on. It needs no skip, since a failing box is what it wants on either platform.
TEST(DisplayError, ABoxThatFailsToAppearEndsTheProcess) {
  ChildResult child = RunReport({"report", "0x85100083", "-", "0", "1", "6"}, "fail");
  EXPECT_EQ(6, child.exitCode) << child.output;
  EXPECT_FALSE(Has(child, "went on")) << child.output;
}

TEST(DisplayError, RecoverableAnsweredNoGoesOn) {
  REQUIRE_ANSWERS_FROM_SETTING();
  ChildResult child = RunReport({"report", "8", "Here", "-2", "1", "6"}, "no");
  EXPECT_EQ(0, child.exitCode) << child.output;
  // Here the call returned TRUE, and the exit code 0 is the child's own, not the 6 handed to the
  // report.
  EXPECT_TRUE(Has(child, "returned 1\nwent on")) << child.output;
  EXPECT_TRUE(Has(child, "[buttons: Yes No Cancel]")) << child.output;
  EXPECT_TRUE(Has(child, "Object:\tHere\n")) << child.output;
  EXPECT_TRUE(Has(child, "Do you wish to terminate the application?")) << child.output;
}

// A report answered No hands the caller back its own last error, also when
// looking up the code's text failed and set one: codes without a text, of
// the library's facility and of one outside the table, beside one with a
// system text.
TEST(DisplayError, RecoverableAnsweredNoKeepsTheCallersLastError) {
  REQUIRE_ANSWERS_FROM_SETTING();
  const struct {
    const char* code;
    bool hasText;
  } cases[] = {{"0x851000FF", false}, {"0x20001234", false}, {"8", true}};
  for (const auto& c : cases) {
    ChildResult child = RunReport({"report", c.code, "Here", "-2", "1", "6"}, "no");
    EXPECT_EQ(0, child.exitCode) << c.code << "\n" << child.output;
    EXPECT_TRUE(Has(child, "went on\nlast error 0x0000C0DE\n")) << c.code << "\n" << child.output;
    EXPECT_EQ(!c.hasText, Has(child, "ERROR #")) << c.code << "\n" << child.output;
  }
}

// Together with the test above this covers the buttons: Yes and Cancel end a recoverable report,
// OK and Cancel the other kind, and No alone goes on.
TEST(DisplayError, AnswersThatEndTheProcess) {
  REQUIRE_ANSWERS_FROM_SETTING();
  const struct {
    const char* recoverable;
    const char* answer;
  } cases[] = {{"1", "yes"}, {"1", "cancel"}, {"0", "ok"}, {"0", "cancel"}};
  for (const auto& c : cases) {
    ChildResult child = RunReport({"report", "0x85100083", "-", "0", c.recoverable, "7"}, c.answer);
    EXPECT_EQ(7, child.exitCode) << c.answer << "\n" << child.output;
    EXPECT_FALSE(Has(child, "went on")) << c.answer;
  }
}

TEST(DisplayError, TheBoxAndTheDebuggerLine) {
  REQUIRE_ANSWERS_FROM_SETTING();
  ChildResult child =
      RunReport({"report", "0x85100083", "C:\\src\\Example", "120", "0", "1"}, "ok");
  // The number shown is the low part of the code: 0x83 is 131.
  EXPECT_TRUE(Has(child, "C:\\src\\Example(120) : error 131: The file data is corrupt.\r\n"))
      << child.output;
  EXPECT_TRUE(Has(child, "[message box] report_box_child\n")) << child.output;
  EXPECT_TRUE(Has(child, "[buttons: OK Cancel]")) << child.output;
  EXPECT_TRUE(Has(child, "File:\tC:\\src\\Example\nLine:\t120\n")) << child.output;
  EXPECT_TRUE(Has(child, "Press OK to terminate the application.")) << child.output;
}

TEST(DisplayError, TheCaptionIsTheProgramNameWithoutItsLastSuffix) {
  REQUIRE_ANSWERS_FROM_SETTING();
  vtest::TempDir dir;
  // Two dots tell the last suffix from the first: a cut at the first dot would leave "Patch".
  std::string copy = dir.File(std::string("Patch.Setup.exe"));
  ASSERT_TRUE(vtest::CopyFile(vtest::SiblingProgram("report_box_child"), copy));
  ChildResult child = RunReport({"report", "8", "-", "0", "0", "1"}, "ok", copy);
  EXPECT_TRUE(Has(child, "[message box] Patch.Setup\n")) << child.output;
}

TEST(DisplayError, AReportDuringAReportReturnsFalseWithoutASecondBox) {
  REQUIRE_ANSWERS_FROM_SETTING();
  // The child raises its second report after 300 ms, so the 1500 ms delay keeps the first box open
  // meanwhile; a delay below 300 would let the two run one after the other. The second is not
  // recoverable and carries exit code 9, so exit code 0 also shows that it ended nothing.
  ChildResult child = vtest::RunChild(vtest::SiblingProgram("report_box_child"), {"concurrent"},
                                      {{"VELLUM_MESSAGEBOX_ANSWER", "no"},
                                       {"VELLUM_MESSAGEBOX_DELAY_MS", "1500"}});
  EXPECT_EQ(0, child.exitCode) << child.output;
  size_t second = child.output.find("second returned 0\n");
  EXPECT_NE(std::string::npos, second) << child.output;
  EXPECT_LT(second, child.output.find("first returned 1\n")) << child.output;
  // First and last match at the same place mean that no second box was logged.
  EXPECT_EQ(child.output.find("[message box]"), child.output.rfind("[message box]"))
      << child.output;
}

TEST(DisplayError, OversizedNameAndDescription) {
  ChildResult child = RunReport({"oversized"}, "ok");
  EXPECT_EQ(4, child.exitCode) << child.output;
}

}  // namespace
