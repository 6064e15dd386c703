#include <gtest/gtest.h>

#include <string>

#include "err/report.h"
#include "vapi.h"

namespace {

// Code 2 has a text, so only the bad argument can make these calls fail. The last error is reset
// before each one; otherwise the 87 left by the first call would satisfy the second check.
TEST(VErrGetErrorStr, NullBufferOrSizeZeroFailsWith87) {
  char buffer[8];
  SetLastError(0);
  EXPECT_FALSE(VErrGetErrorStr(2, nullptr, 8));
  EXPECT_EQ(87u, GetLastError());
  SetLastError(0);
  EXPECT_FALSE(VErrGetErrorStr(2, buffer, 0));
  EXPECT_EQ(87u, GetLastError());
}

TEST(VErrGetErrorStr, TextsFromTheMessageTable) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {VELLUM_ASSERTION, "ASSERTION!\r\n"},
      {VELLUM_ERROR_NOT_ARCHIVE, "VELLUM_ERROR_NOT_ARCHIVE\r\n"},
      {VELLUM_ERROR_BLOCK_NOT_ALLOCATED,
       "Attempt to free a memory block which is not currently allocated.\r\n"},
      {VELLUM_ERROR_BLOCK_CORRUPT,
       "This memory block has been corrupted by an out-of-bounds memory write.\r\n"},
      {VELLUM_ERROR_INVALID_BLOCK, "Attempt to free an invalid memory block.\r\n"},
      {VELLUM_ERROR_MEMORY_NOT_INITIALIZED,
       "This function call is invalid because the memory manager is not currently "
       "initialized.\r\n"},
      {VELLUM_ERROR_FREE_NULL, "Attempt to free a NULL pointer.\r\n"},
      {VELLUM_ERROR_FILE_CORRUPT, "The file data is corrupt.\r\n"},
      {VELLUM_ERROR_DELTA_SOURCE, "The installed file is not the version this patch updates.\r\n"},
      {VELLUM_ERROR_DELTA_RESULT,
       "The patched file does not match the version the patch makes.\r\n"},
      {0x88760005u, "DDERR_ALREADYINITIALIZED\r\n"},
      {0x887602A8u, "DDERR_NOTPAGELOCKED\r\n"},
      {0x8878000Au, "DSERR_ALLOCATED\r\n"},
      {0x887800AAu, "DSERR_UNINITIALIZED\r\n"},
  };
  for (const auto& c : cases) {
    char buffer[256] = "junk";
    EXPECT_TRUE(VErrGetErrorStr(c.code, buffer, sizeof buffer)) << std::hex << c.code;
    EXPECT_STREQ(c.text, buffer) << std::hex << c.code;
  }
}

TEST(VErrGetErrorStr, SystemCodesHaveTheSystemsTexts) {
  // The wording is the system's own; only its presence and form are ours to check.
  for (uint32_t code : {2u, 8u, 38u, 87u, 997u, 1006u, 1244u}) {
    char buffer[256] = "";
    EXPECT_TRUE(VErrGetErrorStr(code, buffer, sizeof buffer)) << code;
    std::string text(buffer);
    // More than two characters means there is wording in front of the closing CR LF.
    EXPECT_GT(text.size(), 2u) << code;
    EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << code;
  }
}

TEST(VErrGetErrorStr, CodesWithoutTextGiveFalseAndAnEmptyBuffer) {
  // The last two lie next to codes that do have texts, such as 0x85100083 and 0x88760005, so a
  // known family alone is not enough.
  for (uint32_t code : {0x80AB1234u, 0x85100099u, 0x88760001u}) {
    char buffer[64] = "junk";
    EXPECT_FALSE(VErrGetErrorStr(code, buffer, sizeof buffer)) << std::hex << code;
    EXPECT_STREQ("", buffer) << std::hex << code;
  }
}

// The text has 27 characters and needs 28 bytes with its NUL. The call leaves an empty string
// rather than the first seven characters, and since the buffer starts uninitialized, that NUL must
// come from the call.
TEST(VErrGetErrorStr, ATextLongerThanTheBufferIsNotWritten) {
  char buffer[8];
  EXPECT_FALSE(VErrGetErrorStr(VELLUM_ERROR_FILE_CORRUPT, buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
}

TEST(ReportText, ResourcesMatchTheBuiltInTexts) {
  // The program's string resources and the built-in texts come from one
  // list; two of the texts as the report shows them.
  EXPECT_STREQ("ERROR #%u (0x%08x)", BuiltInReportText(0));
  EXPECT_STREQ("Do you wish to terminate the application?", BuiltInReportText(10));
  EXPECT_STREQ("", BuiltInReportText(kReportTextCount));
  for (int i = 0; i < kReportTextCount; ++i) {
    char resource[256] = "";
    EXPECT_GT(LoadStringA(GetModuleHandleA(nullptr), 0x5100 + i, resource, sizeof resource), 0) << i;
    EXPECT_STREQ(BuiltInReportText(i), resource) << i;
    EXPECT_STREQ(BuiltInReportText(i), ReportText(i)) << i;
  }
}

// The low part appears in decimal and the whole code in hex: 0x99 is 153.
TEST(ReportErrorText, ACodeWithoutTextShowsItsNumbers) {
  char text[256];
  ReportErrorText(0x85100099u, text, sizeof text);
  EXPECT_STREQ("ERROR #153 (0x85100099)", text);
  ReportErrorText(VELLUM_ERROR_FILE_CORRUPT, text, sizeof text);
  EXPECT_STREQ("The file data is corrupt.\r\n", text);
  // What the corrupt-data code shows when the message table lacks its text.
  FormatUnknownCode(VELLUM_ERROR_FILE_CORRUPT, text, sizeof text);
  EXPECT_STREQ("ERROR #131 (0x85100083)", text);
}

}  // namespace
