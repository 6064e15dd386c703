// The debugging options, each in a child process with its own settings.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

class MemOptions : public ::testing::Test {
 protected:
  // Writes the options, runs the scenario, and sets the options back to 0
  // (under Wine they live in the prefix's registry, shared by every test).
  vtest::ChildResult RunWith(const char* debug, const char* protect, const char* scenario) {
    vtest::ChildResult written = vtest::RunChild(child_, {"options", debug, protect}, environment_);
    EXPECT_EQ(0, written.exitCode) << written.output;
    vtest::ChildResult result = vtest::RunChild(child_, {scenario}, environment_);
    vtest::ChildResult reset = vtest::RunChild(child_, {"options", "0", "0"}, environment_);
    EXPECT_EQ(0, reset.exitCode) << reset.output;
    return result;
  }

  bool Has(const vtest::ChildResult& result, const std::string& text) {
    return result.output.find(text) != std::string::npos;
  }

  vtest::TempDir folder_;
  std::string child_ = vtest::SiblingProgram("mem_child");
  // Natively: a private settings database; a recoverable report answered
  // with No, so the release goes on.
  vtest::Environment environment_ = {{"VELLUM_REGISTRY", folder_.File("settings.sqlite")},
                                     {"VELLUM_MESSAGEBOX_ANSWER", "no"}};
};

TEST_F(MemOptions, DebugMemoryFillsBlocksAndGuardsTheirEnds) {
  vtest::ChildResult result = RunWith("1", "0", "debug-fills");
  ASSERT_EQ(0, result.exitCode) << result.output;
  EXPECT_TRUE(Has(result, "fresh fill: EE\n")) << result.output;
  EXPECT_TRUE(Has(result, "guard: 12B1 flag: 1\n")) << result.output;
  EXPECT_TRUE(Has(result, "released fill: DD\n")) << result.output;
  EXPECT_TRUE(Has(result, "zero flag: 00\n")) << result.output;
  EXPECT_TRUE(Has(result, "large: fill EE, near boundary 1, aligned 1\n")) << result.output;
  EXPECT_TRUE(Has(result, "frees: 1 1 1\n")) << result.output;
}

TEST_F(MemOptions, AnOverrunIsReportedAtReleaseAndTheBlockStillReleased) {
  vtest::ChildResult result = RunWith("1", "0", "debug-overrun");
  ASSERT_TRUE(Has(result, "overrun written\n")) << result.output;
  if (!vtest::MessageBoxAnswersFromEnvironment()) {
    // The real report box cannot be answered here: it fails to appear, which
    // ends the process with the report's exit code.
    EXPECT_EQ(1, result.exitCode) << result.output;
    return;
  }
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_TRUE(Has(result, "free: 1 error: 0x8510007B\n")) << result.output;
  EXPECT_TRUE(Has(result, "block free: 1\n")) << result.output;
  EXPECT_TRUE(Has(result, "again: 0 error: 0x8510007A\n")) << result.output;
  // The recoverable report names the caller's site.
  EXPECT_TRUE(Has(result, "MemChild")) << result.output;
}

TEST_F(MemOptions, ProtectMemoryEndsEveryBlockAtAPageBoundary) {
  vtest::ChildResult result = RunWith("0", "1", "protect-layout");
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_TRUE(Has(result, "layout: ok\n")) << result.output;
}

TEST_F(MemOptions, ProtectMemoryMakesTheByteAfterABlockFault) {
  vtest::ChildResult result = RunWith("0", "1", "protect-overrun");
  EXPECT_TRUE(Has(result, "writing past\n")) << result.output;
  EXPECT_FALSE(Has(result, "survived")) << result.output;
  EXPECT_NE(0, result.exitCode) << result.output;
}

}  // namespace
