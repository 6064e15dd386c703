// The memory manager when the system refuses memory: every refusal of a
// reservation or a commit ends the process through the fatal report with
// the system's not-enough-memory code 8, naming the allocation's site, and
// exit code 1. A refused free index alone is no failure: the heap works
// without it.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(MemFaults, ARefusedReservationOrCommitEndsTheProcessWithCode8) {
  const struct {
    const char* label;
    const char* first;  // bytes allocated at the site before the plan, or "-"
    const char* size;
    const char* count;
    const char* rule;
  } cases[] = {
      {"the reservation of a new heap", "-", "16", "1", "fail:VirtualAlloc:1:8"},
      {"the first commit of a new heap", "-", "16", "1", "fail:VirtualAllocCommit:1:8"},
      {"a commit as the heap grows", "1000", "1000", "40", "fail:VirtualAllocCommit:1:8"},
      {"the reservation of a large block", "16", "100000", "1", "fail:VirtualAlloc:1:8"},
      {"the commit of a large block", "16", "100000", "1", "fail:VirtualAllocCommit:1:8"},
  };
  for (const auto& c : cases) {
    const vtest::ChildResult child =
        vtest::RunChild(vtest::SiblingProgram("mem_fault_child"), {c.first, c.size, c.count, c.rule},
                        {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
    ASSERT_TRUE(child.started) << c.label;
    EXPECT_EQ(1, child.exitCode) << c.label << ":\n" << child.output;
    EXPECT_NE(std::string::npos, child.output.find("FaultSite(41) : error 8: "))
        << c.label << ":\n" << child.output;
    EXPECT_EQ(std::string::npos, child.output.find("returned")) << c.label << ":\n" << child.output;
  }
}

TEST(MemFaults, AHeapWhoseFreeIndexIsRefusedStillServes) {
  // A new heap commits its own first pages, then its free index's.
  const vtest::ChildResult child =
      vtest::RunChild(vtest::SiblingProgram("mem_fault_child"),
                      {"-", "24", "200", "fail:VirtualAllocCommit:2:8"});
  EXPECT_EQ(0, child.exitCode) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("returned, injected 1")) << child.output;
}

}  // namespace
