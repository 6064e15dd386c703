// Drive and volume queries behind IsCdRomDrive, on a folder of an ordinary
// disk and on a root that does not exist.
#include <gtest/gtest.h>

#include <string>

#include "file/file.h"
#include "test_support.h"

namespace {

// The root IsCdRomDrive asks about: "X:\" of a drive-letter path, else the
// path's own folder.
std::string RootOf(const std::string& windowsPath) {
  if (windowsPath.size() > 2 && windowsPath[1] == ':') return windowsPath.substr(0, 3);
  return windowsPath.substr(0, windowsPath.rfind('\\') + 1);
}

std::string Windows(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(CdRomDrive, AFixedDiskAnswersEveryQuery) {
  vtest::TempDir folder;
  const std::string file = Windows(folder.File("x.vlm"));
  const std::string root = RootOf(file);
  EXPECT_EQ(GetDriveTypeA(root.c_str()), static_cast<UINT>(DRIVE_FIXED)) << root;
  char volume[MAX_PATH], system[MAX_PATH];
  DWORD serial = 0, longest = 0, flags = 0;
  EXPECT_TRUE(GetVolumeInformationA(root.c_str(), volume, MAX_PATH, &serial, &longest, &flags,
                                    system, MAX_PATH));
  EXPECT_GT(longest, 0u);
  EXPECT_STRNE(system, "");
  EXPECT_STRNE(system, "CDFS");
  DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  EXPECT_TRUE(GetDiskFreeSpaceA(root.c_str(), &perCluster, &bytesPerSector, &freeClusters, &clusters));
  EXPECT_GT(perCluster * bytesPerSector, 0u);
  EXPECT_GT(clusters, 0u);
  EXPECT_FALSE(IsCdRomDrive(file.c_str()));
}

TEST(CdRomDrive, AMissingRootIsNoDrive) {
  EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  char system[MAX_PATH];
  EXPECT_FALSE(GetVolumeInformationA("Q:\\", nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH));
  EXPECT_FALSE(IsCdRomDrive("Q:\\patch.vlm"));
  EXPECT_FALSE(IsCdRomDrive("patch.vlm"));  // no folder to ask about
}

}  // namespace
