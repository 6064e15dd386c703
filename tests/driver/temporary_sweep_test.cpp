// The runner's sweep of leftover temporary files: once per folder in a run,
// and again only once the folder has left the ring of the last 32.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void Leave(const std::string& path) { std::ofstream(path, std::ios::binary) << "left"; }

TEST(TemporarySweep, EachFolderOnceUntilItLeavesTheRing) {
  vtest::TempDir dir;
  const std::string leftover = dir.File("~0000002A0001.tmp");
  Leave(leftover);
  vpatch::SweepTargetFolder(dir.File("a.dat").c_str());
  EXPECT_FALSE(fs::exists(leftover));
  // Swept already, in any case of its letters: not again.
  Leave(leftover);
  vpatch::SweepTargetFolder(dir.File("b.dat").c_str());
  std::string upper = dir.File("c.dat");
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  vpatch::SweepTargetFolder(upper.c_str());
  EXPECT_TRUE(fs::exists(leftover));
  // 31 other folders keep it in the ring; the 32nd pushes it out.
  for (int i = 0; i < 32; ++i) {
    const std::string folder = dir.File("f" + std::to_string(i));
    fs::create_directory(folder);
    vpatch::SweepTargetFolder((folder + "\\x.dat").c_str());
    vpatch::SweepTargetFolder(dir.File("a.dat").c_str());
    EXPECT_EQ(fs::exists(leftover), i < 31) << i;
  }
}

}  // namespace
