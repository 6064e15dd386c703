// GetFileAttributesA shows a symbolic link as Windows shows a reparse point:
// FILE_ATTRIBUTE_REPARSE_POINT, from the link's own entry, beside what it
// leads to (a folder, a read-only file, nothing). Links earlier in the path
// are followed, as Windows follows them. The code of the runner's refusal of
// a link has its text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

TEST(LinkAttributes, ALinkIsAReparsePointBesideWhatItLeadsTo) {
  vtest::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
  std::ofstream(dir.File("file.txt")) << "f";
  std::ofstream(dir.File("folder/inner.txt")) << "i";
  std::ofstream(dir.File("locked.txt")) << "l";
  ASSERT_EQ(0, chmod(dir.File("locked.txt").c_str(), 0444));
  for (const auto& [link, target] : {std::make_pair("to-folder", "folder"),
                                     std::make_pair("to-file", "file.txt"),
                                     std::make_pair("to-locked", "locked.txt"),
                                     std::make_pair("to-nothing", "missing.txt")}) {
    ASSERT_TRUE(vtest::MakeSymbolicLink(target, dir.File(link))) << link;
  }
  const DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"folder", FILE_ATTRIBUTE_DIRECTORY},
      {"file.txt", FILE_ATTRIBUTE_ARCHIVE},
      {"to-folder", FILE_ATTRIBUTE_DIRECTORY | kLink},
      {"TO-FOLDER", FILE_ATTRIBUTE_DIRECTORY | kLink},
      {"to-file", FILE_ATTRIBUTE_ARCHIVE | kLink},
      {"to-file.", FILE_ATTRIBUTE_ARCHIVE | kLink},
      {"to-locked", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | kLink},
      {"to-nothing", FILE_ATTRIBUTE_ARCHIVE | kLink},
      {"to-folder\\inner.txt", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.attributes, GetFileAttributesA((dir.path() + "\\" + c.name).c_str())) << c.name;
  }
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dir.File("to-nothing\\x").c_str()));
  // Deleting a link removes the link, never what it leads to.
  EXPECT_TRUE(DeleteFileA(dir.File("to-file").c_str()));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesA(dir.File("file.txt").c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dir.File("to-file").c_str()));
  chmod(dir.File("locked.txt").c_str(), 0644);
}

// The runner records a line refused for a link with 681; the layer has the
// system's text of it, as current Windows has.
TEST(LinkAttributes, TheCodeOfALinkRefusalHasItsText) {
  char text[256];
  ASSERT_TRUE(VErrGetErrorStr(681, text, sizeof text));
  EXPECT_STREQ("The create operation stopped after reaching a symbolic link.\r\n", text);
}

}  // namespace
