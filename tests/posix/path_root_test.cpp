// The root of Windows-form paths: with VELLUM_ROOT, a path that begins with
// a separator names a place below that folder, ".." never climbs above it,
// and paths the layer hands out lose the folder again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;

// Each test runs with its own temporary folder as the root. The variable belongs to the whole
// process, so TearDown removes it before the next test.
class RootedPaths : public ::testing::Test {
 protected:
  // The trailing slash must not show up twice: the expected paths hold a single separator after
  // the folder.
  void SetUp() override { setenv("VELLUM_ROOT", (dir_.path() + "/").c_str(), 1); }
  void TearDown() override { unsetenv("VELLUM_ROOT"); }

  // Uses EXPECT_TRUE because gtest's ASSERT macros can only return from a void function.
  static std::string Posix(const char* windowsPath) {
    char out[4096];
    EXPECT_TRUE(vposix::ToPosixPath(windowsPath, out, sizeof out)) << windowsPath;
    return out;
  }

  vtest::TempDir dir_;
};

TEST_F(RootedPaths, RootedPathsLieBelowTheRootAndDotDotStopsThere) {
  const std::string root = dir_.path();
  // In the third case the first ".." takes back "game" and the next two stay at the root, leaving
  // etc/passwd. The relative path gets no root and keeps its "..", with only the separators
  // changed.
  const struct {
    const char* windows;
    std::string posix;
  } cases[] = {
      {"\\Patch_rt.vlm", root + "/Patch_rt.vlm"},
      {"\\", root + "/"},
      {"\\game\\..\\..\\..\\etc\\passwd", root + "/etc/passwd"},
      {"/game/./data//x.dat", root + "/game/data/x.dat"},
      {"\\game\\data\\", root + "/game/data/"},
      {"relative\\..\\name", "relative/../name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.posix, Posix(c.windows)) << c.windows;

  HANDLE file = CreateFileA("\\made.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_TRUE(fs::exists(root + "/made.txt"));
  // Finds made.txt by a name in other case and through two ".." at the root.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("\\..\\..\\MADE.TXT"));
}

TEST_F(RootedPaths, PathsHandedOutLoseTheRoot) {
  char out[4096];
  ASSERT_TRUE(vposix::ToWindowsPath((dir_.path() + "/game/x.dat").c_str(), out, sizeof out));
  EXPECT_STREQ("\\game\\x.dat", out);
  ASSERT_TRUE(vposix::ToWindowsPath(dir_.path().c_str(), out, sizeof out));
  EXPECT_STREQ("\\", out);
  // A neighbouring folder whose name merely starts with the root's name is not below it, so
  // "-other" has to survive.
  ASSERT_TRUE(vposix::ToWindowsPath((dir_.path() + "-other/x").c_str(), out, sizeof out));
  EXPECT_EQ('\\', out[0]);
  EXPECT_NE(nullptr, std::strstr(out, "-other\\x"));

  // The current folder is shared by the process, so it is put back before the result is checked.
  const fs::path saved = fs::current_path();
  fs::create_directory(dir_.File("work"));
  fs::current_path(dir_.File("work"));
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA("name.dat", sizeof full, full, nullptr);
  fs::current_path(saved);
  EXPECT_EQ(std::string("\\work\\name.dat"), std::string(full, length));
}

}  // namespace
