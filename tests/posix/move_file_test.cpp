// Our layer's MoveFileExA refuses to replace a read-only file, as Windows
// does (Wine replaces it, so the shared platform tests leave this out), and
// a file without write permission is read-only even for the superuser, whom
// access(2) lets write anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

TEST(MoveFile, AReadOnlyTargetIsNotReplaced) {
  vtest::TempDir dir;
  const std::string from = dir.File("new");
  const std::string to = dir.File("old");
  std::ofstream(from) << "new";
  std::ofstream(to) << "old";
  ASSERT_EQ(chmod(to.c_str(), 0444), 0);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::string kept;
  std::getline(std::ifstream(to), kept);
  EXPECT_EQ(kept, "old");
  EXPECT_NE(GetFileAttributesA(to.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(DeleteFileA(to.c_str()));
  ASSERT_EQ(chmod(to.c_str(), 0644), 0);
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

}  // namespace
