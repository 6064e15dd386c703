#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Startup, ObjectsExistBeforeTheEntryAndGoInReverseAfterIt) {
  vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("startup_child"), {});
  ASSERT_TRUE(child.started);
  EXPECT_EQ(0, child.exitCode);
  // Creation 1-4 (archive list, request queue, lock, open-file list), then
  // clean-up 5-8 (open-file list, lock, request queue, archive list).
  EXPECT_NE(std::string::npos, child.output.find("at entry: 1 2 3 4\n")) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("lists empty at entry: yes")) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("after exit: 1 2 3 4 5 6 7 8\n")) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("terminators cleared: yes")) << child.output;
}

}  // namespace
