/*
 * Checks the formatting behind a fatal error report: the body of the box, the line for the
 * debugger and the caption, each written into a caller's buffer of a given size. No box is shown.
 * The line value does double duty, as a source line or as a marker for what kind of thing the name
 * is. Parts that are too long must never push the output past its buffer, and in a body of normal
 * size they must not push out the closing sentence either.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "err/report.h"
#include "test_support.h"

namespace {

// The buffer is 16 bytes longer than the size passed on and filled with 0x7f, so a NUL or
// character written one past the end changes buffer[size]. The result stops at the first NUL.
std::string Body(const ReportBody& parts, uint32_t size = 1024) {
  std::string buffer(size + 16, '\x7f');
  FormatReportBody(&buffer[0], size, parts);
  EXPECT_EQ('\x7f', buffer[size]) << "wrote past the body";
  return std::string(buffer.c_str());
}

// Without a description its phrase is still printed around an empty string, which gives the three
// line feeds before the closing sentence.
TEST(ReportBody, TheCorruptArchiveExample) {
  ReportBody parts = {VELLUM_ERROR_FILE_CORRUPT, "The file data is corrupt.\r\n",
                      "C:\\Games\\Patch.exe", "C:\\Games\\Patch.exe", VERR_LINE_DATA_FILE,
                      nullptr, FALSE};
  EXPECT_EQ(
      "This application has encountered a critical error:\n"
      "\n"
      "The file data is corrupt.\r\n"
      "\n"
      "Program:\tC:\\Games\\Patch.exe\n"
      "File:\tC:\\Games\\Patch.exe\n"
      "\n"
      "\n"
      "\n"
      "Press OK to terminate the application.",
      Body(parts));
}

// The four named values choose a label and drop the number. Any other value tried here counts as a
// source line, even 0 and -9.
TEST(ReportBody, TheNameLineByLineValue) {
  const struct {
    int32_t line;
    const char* expected;
  } cases[] = {
      {VERR_LINE_FUNCTION, "Function:\tWhere\n"}, {VERR_LINE_OBJECT, "Object:\tWhere\n"},
      {VERR_LINE_HANDLE, "Handle:\tWhere\n"},     {VERR_LINE_DATA_FILE, "File:\tWhere\n"},
      {0, "File:\tWhere\nLine:\t0\n"},            {120, "File:\tWhere\nLine:\t120\n"},
      {-9, "File:\tWhere\nLine:\t-9\n"},
  };
  for (const auto& c : cases) {
    ReportBody parts = {8, "E\r\n", "P", "Where", c.line, "D", TRUE};
    EXPECT_EQ(std::string("This application has encountered a critical error:\n\nE\r\n\n"
                          "Program:\tP\n") +
                  c.expected + "\nD\n\nDo you wish to terminate the application?",
              Body(parts))
        << c.line;
  }
}

TEST(ReportBody, NoNameNoNameLine) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    ReportBody parts = {8, "E", "P", name, 12, nullptr, FALSE};
    EXPECT_EQ("This application has encountered a critical error:\n\nE\nProgram:\tP\n"
              "\n\n\nPress OK to terminate the application.",
              Body(parts));
  }
}

// The assertion code turns the description into "Expr:", which follows the name line directly,
// without the blank line other descriptions get.
TEST(ReportBody, AnAssertionShowsItsExpression) {
  ReportBody parts = {VELLUM_ASSERTION, "ASSERTION!\r\n", "P", "a.cpp", 3, "count > 0", FALSE};
  std::string body = Body(parts);
  EXPECT_NE(std::string::npos, body.find("Line:\t3\nExpr:\tcount > 0\n\nPress OK")) << body;
}

TEST(ReportBody, OversizedPartsAreCutAndTheClosingLineStays) {
  std::string longName(3000, 'n'), longDescription(3000, 'd'), longPath(259, 'p');
  ReportBody parts = {8, "E", longPath.c_str(), longName.c_str(), 5, longDescription.c_str(), TRUE};
  std::string body = Body(parts);
  // The parts come to over 6000 characters, so the body fills all 1024 bytes: 1023 characters and
  // the NUL.
  EXPECT_EQ(1023u, body.size());
  const std::string closing = "Do you wish to terminate the application?";
  EXPECT_EQ(closing, body.substr(body.size() - closing.size()));

  // A tiny buffer still ends with a NUL inside it.
  std::string small = Body(parts, 10);
  EXPECT_EQ(9u, small.size());
}

// Only a line above 0 is put in parentheses; 0 and -1 leave the name alone. A null name prints as
// nothing, but its line still shows.
TEST(DebuggerLine, NameLineAndText) {
  const struct {
    const char* name;
    int32_t line;
    const char* expected;
  } cases[] = {
      {"C:\\src\\Example", 120, "C:\\src\\Example(120) : error 131: T"},
      {"C:\\src\\Example", 0, "C:\\src\\Example : error 131: T"},
      {"VMemAlloc()", -1, "VMemAlloc() : error 131: T"},
      {nullptr, 7, "(7) : error 131: T"},
  };
  for (const auto& c : cases) {
    char line[256];
    FormatDebuggerLine(line, sizeof line, c.name, c.line, VELLUM_ERROR_FILE_CORRUPT, "T");
    EXPECT_STREQ(c.expected, line);
  }
  std::string longName(2000, 'x');
  char small[64];
  FormatDebuggerLine(small, sizeof small, longName.c_str(), 1, 2, "T");
  EXPECT_EQ(63u, std::strlen(small));
}

TEST(ReportCaption, TheFileNameCutAtItsLastDot) {
  vtest::TempDir dir;
  // The files must exist first, because the caption of a missing one is empty, as the last check
  // shows. Each temporary stream closes at the end of its statement.
  std::ofstream(dir.File("Patch.Setup.exe")) << "x";
  std::ofstream(dir.File("NoDot")) << "x";
  char caption[MAX_PATH];
  ReportCaption(dir.File("Patch.Setup.exe").c_str(), caption, sizeof caption);
  EXPECT_STREQ("Patch.Setup", caption);
  ReportCaption(dir.File("NoDot").c_str(), caption, sizeof caption);
  EXPECT_STREQ("NoDot", caption);
  ReportCaption(dir.File("Missing.exe").c_str(), caption, sizeof caption);
  EXPECT_STREQ("", caption);
}

}  // namespace
