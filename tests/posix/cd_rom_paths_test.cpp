// Which folders VELLUM_CDROM_PATHS makes folders of a CD-ROM drive: each
// listed folder and everything below it, compared as real paths; nothing
// beside them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "file/file.h"
#include "test_support.h"

namespace {

std::string Windows(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(CdRomPaths, ListedFoldersAndWhatLiesBelowThemAreCdRomDrives) {
  vtest::TempDir dir;
  for (const char* folder : {"disc", "disc/sub", "discs", "other", "second"}) {
    std::filesystem::create_directories(dir.File(folder));
  }
  std::filesystem::create_directory_symlink(dir.File("disc"), dir.File("link"));
  const struct {
    const char* setting;
    const char* folder;
    UINT type;
  } cases[] = {
      {"", "disc", DRIVE_FIXED},
      {"@disc", "disc", DRIVE_CDROM},
      {"@disc", "disc/sub", DRIVE_CDROM},
      {"@disc", "discs", DRIVE_FIXED},            // a longer name beside it
      {"@disc", "link", DRIVE_CDROM},             // the same folder by a link
      {"@link", "disc/sub", DRIVE_CDROM},
      {"@disc/sub/..", "disc", DRIVE_CDROM},
      {"@other:@disc", "disc/sub", DRIVE_CDROM},  // any of several
      {"@missing::@second", "second", DRIVE_CDROM},
      {"@missing", "other", DRIVE_FIXED},
      {"@disc/sub", "disc", DRIVE_FIXED},         // above a listed folder
  };
  for (const auto& c : cases) {
    std::string setting = c.setting;
    for (size_t at; (at = setting.find('@')) != std::string::npos;) {
      setting.replace(at, 1, dir.path() + "/");
    }
    SCOPED_TRACE(setting + " / " + c.folder);
    setenv("VELLUM_CDROM_PATHS", setting.c_str(), 1);
    const std::string root = Windows(dir.File(c.folder)) + "\\";
    EXPECT_EQ(c.type, GetDriveTypeA(root.c_str()));
    char system[MAX_PATH];
    EXPECT_TRUE(GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, system,
                                      MAX_PATH));
    EXPECT_EQ(c.type == DRIVE_CDROM, std::string(system) == "CDFS") << system;
    EXPECT_EQ(c.type == DRIVE_CDROM, IsCdRomDrive((root + "a.vlm").c_str()));
  }
  unsetenv("VELLUM_CDROM_PATHS");
}

}  // namespace
