// The fault plan of the test support library: each hooked call fails on its
// turn with the code asked for and does nothing else, reads and writes come
// short, and the plan ends with its scope; a sweep fails each call in turn.
// Natively it works through our POSIX layer, under Wine through the test
// program's own imports.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "fault_injection.h"
#include "fault_sweep.h"
#include "test_support.h"
#include "vapi.h"

namespace {

using vtest::FaultCall;
using vtest::FaultPlan;

// Runs file, memory and registry calls under small fault plans and compares four things: the
// call's result, the last error, what is left behind, and the plan's own counters. A plan counts
// turns from its construction, so the fixture's file and handle are ready before one is made. The
// fixture's single handle carries its position from call to call, and several expected strings
// depend on where a failed or shortened call left it. The last test leaves the choice of faults to
// a sweep, which calls back once to run the operation and once to record each run.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

HANDLE Open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, 0, nullptr);
}

// A file "0123456789" open for reading and writing in a folder of its own.
class FaultPlanCalls : public ::testing::Test {
 protected:
  // Put truncates and its stream is closed at the end of that statement, so the handle opens on
  // exactly ten bytes at position 0. The table test calls this again for each case.
  void SetUp() override {
    path_ = dir_.File("file");
    Put(path_, "0123456789");
    handle_ = Open(path_, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle_);
  }
  // Leaves the old value in handle_, so a test that calls this itself must call SetUp next; gtest
  // closes the handle once more at the end.
  void TearDown() override { CloseHandle(handle_); }

  // The byte at the handle's position (reading it moves the position on).
  std::string NextByte() {
    // A failed read and a read at the end both give "", which matches no expected digit.
    char byte = 0;
    DWORD moved = 0;
    return ReadFile(handle_, &byte, 1, &moved, nullptr) && moved == 1 ? std::string(1, byte) : "";
  }

  vtest::TempDir dir_;
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Each case prepares and makes its call twice; the plan fails the second.
// `state` then shows what the first call did and the second did not; a
// third call succeeds again.
TEST_F(FaultPlanCalls, TheNthCallFailsWithTheCodeAndDoesNothing) {
  DWORD moved = 0;
  char buffer[4];
  int serial = 0;
  // Reads serial when called, not when defined, so the same lambda names "new1", "new2" and "new3"
  // in the three rounds.
  auto numbered = [&](const char* name) { return dir_.File(name + std::to_string(serial)); };
  // The states tell a refused call from one that ran. The first read takes "01", so the next byte
  // is "2" only if the second read moved nothing. The first seek stops at 3, and a second one that
  // worked would show "6".
  const struct Case {
    FaultCall call;
    uint32_t code;
    std::function<bool()> make;
    std::function<std::string()> state;
    std::string expected;
  } cases[] = {
      {FaultCall::kCreateFileA, ERROR_SHARING_VIOLATION,
       [&] {
         // CREATE_NEW fails by itself on a name that exists, so each round needs a fresh one.
         // Afterwards "new1" is there and empty, and "new2" was never made.
         HANDLE created = Open(numbered("new"), GENERIC_WRITE, CREATE_NEW);
         return created != INVALID_HANDLE_VALUE && CloseHandle(created);
       },
       [&] { return Contents(dir_.File("new1")) + "|" + Contents(dir_.File("new2")); },
       "|(missing)"},
      {FaultCall::kReadFile, ERROR_GEN_FAILURE,
       [&] { return ReadFile(handle_, buffer, 2, &moved, nullptr) && moved == 2; },
       [&] { return NextByte(); }, "2"},
      {FaultCall::kWriteFile, ERROR_DISK_FULL,
       [&] { return WriteFile(handle_, "ab", 2, &moved, nullptr) && moved == 2; },
       [&] { return Contents(path_); }, "ab23456789"},
      {FaultCall::kSetFilePointer, ERROR_NEGATIVE_SEEK,
       [&] { return SetFilePointer(handle_, 3, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER; },
       [&] { return NextByte(); }, "3"},
      {FaultCall::kFlushFileBuffers, ERROR_WRITE_FAULT,
       [&] { return FlushFileBuffers(handle_) != 0; }, [&] { return Contents(path_); },
       "0123456789"},
      {FaultCall::kMoveFileExA, ERROR_ACCESS_DENIED,
       [&] {
         // The source is written anew each time because a successful move takes it away. Its text
         // carries the round: "moved 1" has reached the target while "moved 2" still waits at the
         // source.
         Put(dir_.File("from"), "moved " + std::to_string(serial));
         return MoveFileExA(dir_.File("from").c_str(), dir_.File("to").c_str(),
                            MOVEFILE_REPLACE_EXISTING) != 0;
       },
       [&] { return Contents(dir_.File("to")) + "|" + Contents(dir_.File("from")); },
       "moved 1|moved 2"},
      {FaultCall::kDeleteFileA, ERROR_SHARING_VIOLATION,
       [&] {
         // The file exists before each delete, so a failure can come from the plan alone; "gone2"
         // still holds its "x" afterwards.
         Put(numbered("gone"), "x");
         return DeleteFileA(numbered("gone").c_str()) != 0;
       },
       [&] { return Contents(dir_.File("gone1")) + "|" + Contents(dir_.File("gone2")); },
       "(missing)|x"},
  };
  for (const Case& c : cases) {
    const char* label = vtest::FaultCallName(c.call);
    // gtest has already run SetUp once. Closing that handle and starting over gives each case the
    // ten original bytes and position 0, whatever the case before it wrote.
    TearDown();
    SetUp();
    serial = 1;
    // Made after SetUp, whose own CreateFileA would otherwise be turn 1 and push the failure onto
    // the first call of the kCreateFileA case. The plan ends with the loop body, so its rule does
    // not reach the next case.
    FaultPlan plan;
    plan.FailNth(c.call, 2, c.code);
    EXPECT_TRUE(c.make()) << label << ": first call";
    ++serial;
    // Clears the code of earlier calls, so the one read below must have been set by the failed
    // call.
    SetLastError(0);
    // 7 is a count none of these calls gives, so a 0 afterwards proves that the failed call wrote
    // its count.
    moved = 7;
    EXPECT_FALSE(c.make()) << label << ": second call";
    EXPECT_EQ(c.code, GetLastError()) << label;
    if (c.call == FaultCall::kReadFile || c.call == FaultCall::kWriteFile) {
      EXPECT_EQ(0u, moved) << label << ": the failed call's count";
    }
    // For reads and seeks the state is itself taken with ReadFile. In the read case that is turn
    // 3, past the failing turn 2, so it goes through.
    EXPECT_EQ(c.expected, c.state()) << label;
    // Moves on to a third name, since the state check must keep seeing the first two as they were
    // left.
    ++serial;
    EXPECT_TRUE(c.make()) << label << ": third call";
    EXPECT_EQ(1u, plan.Injected()) << label;
  }
}

TEST_F(FaultPlanCalls, ReadsAndWritesComeShortAndSucceed) {
  FaultPlan plan;
  // The arguments are the call, its turn and the bytes let through: the first read may move 3
  // bytes and the first write 2.
  plan.ShortNth(FaultCall::kReadFile, 1, 3);
  plan.ShortNth(FaultCall::kWriteFile, 1, 2);
  char buffer[8] = {};
  DWORD moved = 0;
  EXPECT_TRUE(ReadFile(handle_, buffer, 8, &moved, nullptr));
  EXPECT_EQ(3u, moved);
  EXPECT_EQ("012", std::string(buffer, 3));
  // The cut read left the position at 3, so "ab" lands on the bytes "34" and the position becomes
  // 5.
  EXPECT_TRUE(WriteFile(handle_, "abcdef", 6, &moved, nullptr));
  EXPECT_EQ(2u, moved);
  EXPECT_EQ("012ab56789", Contents(path_));
  // Turn 2 has no rule. Eight bytes are asked for and five remain after position 5, so the file's
  // end sets this count, not the plan.
  EXPECT_TRUE(ReadFile(handle_, buffer, 8, &moved, nullptr));
  EXPECT_EQ(5u, moved) << "the second read is whole";
  EXPECT_EQ(2u, plan.Injected());
}

TEST_F(FaultPlanCalls, FailFromFailsEveryCallOnAndThePlanEndsWithItsScope) {
  DWORD moved = 0;
  {
    FaultPlan plan;
    // Turn 1 passes and turns 2, 3 and 4 fail, which gives four calls counted and three faults
    // injected below.
    plan.FailFrom(FaultCall::kWriteFile, 2, ERROR_DISK_FULL);
    EXPECT_TRUE(WriteFile(handle_, "a", 1, &moved, nullptr));
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(WriteFile(handle_, "b", 1, &moved, nullptr));
      EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    }
    EXPECT_EQ(4u, plan.Calls(FaultCall::kWriteFile));
    EXPECT_EQ(3u, plan.Injected());
  }
  // The three failed writes did not move the position, so "c" goes to offset 1, right behind the
  // "a".
  EXPECT_TRUE(WriteFile(handle_, "c", 1, &moved, nullptr));
  EXPECT_EQ("ac23456789", Contents(path_));
  FaultPlan next;
  EXPECT_EQ(0u, next.Calls(FaultCall::kWriteFile)) << "a new plan counts from its start";
}

TEST(FaultPlan, CommitsAreCountedOfTheirOwnAndAsVirtualAllocCalls) {
  FaultPlan plan;
  plan.FailNth(FaultCall::kVirtualAllocCommit, 1, ERROR_NOT_ENOUGH_MEMORY);
  // A reservation without MEM_COMMIT is a VirtualAlloc turn but no commit turn, so the rule is
  // still waiting for the first commit.
  void* region = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, region);
  SetLastError(0);
  EXPECT_EQ(nullptr, VirtualAlloc(region, 0x1000, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
  // Getting the region's own address back shows that the refused commit left the reservation
  // usable.
  EXPECT_EQ(region, VirtualAlloc(region, 0x1000, MEM_COMMIT, PAGE_READWRITE));
  // The reservation and both commits count here, the failed one included; the commit counter below
  // leaves out the reservation.
  EXPECT_EQ(3u, plan.Calls(FaultCall::kVirtualAlloc));
  EXPECT_EQ(2u, plan.Calls(FaultCall::kVirtualAllocCommit));
  EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

TEST(FaultPlan, RulesFromTextAsAChildTakesThem) {
  FaultPlan plan;
  // The fields are the kind, the call, the turn and a code or byte count. Numbers may be decimal
  // or hexadecimal: 0x20 is 32, the sharing violation expected below.
  EXPECT_TRUE(plan.AddAll({"fail:CreateFileA:1:0x20", "fail-from:VirtualAlloc:3:8",
                           "short:WriteFile:2:10"}));
  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("any", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                              nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Among the refused texts are a turn of 0, a cut for a call that moves no bytes, an unknown
  // call, and a code that is missing, negative or not a number.
  for (const char* bad : {"fail:ReadFile:0:5", "short:CreateFileA:1:3", "fail:Nothing:1:2",
                          "fail:ReadFile:1:x", "fail:ReadFile:1", "fail:ReadFile:1:-1",
                          "stop:ReadFile:1:5", "stop:ReadFile:0", ""})
    EXPECT_FALSE(plan.Add(bad)) << bad;
  EXPECT_STREQ("VirtualAllocCommit", vtest::FaultCallName(FaultCall::kVirtualAllocCommit));
}

}  // namespace

namespace {

TEST_F(FaultPlanCalls, AShortRuleCountsOnlyWhenItCutsAndTheMetFaultsAreReported) {
  const std::string report = dir_.File("report");
  FaultPlan plan;
  plan.ReportTo(report);
  // Both rules allow 4 bytes, but the first read asks for just 4 and loses nothing. The second
  // asks for 8 with 6 left in the file, so its count of 4 is the plan's doing.
  plan.ShortNth(FaultCall::kReadFile, 1, 4);
  plan.ShortNth(FaultCall::kReadFile, 2, 4);
  plan.FailNth(FaultCall::kWriteFile, 1, ERROR_DISK_FULL);
  char buffer[8];
  DWORD moved = 0;
  EXPECT_TRUE(ReadFile(handle_, buffer, 4, &moved, nullptr));  // asks no more than 4
  EXPECT_TRUE(ReadFile(handle_, buffer, 8, &moved, nullptr));
  EXPECT_EQ(4u, moved);
  EXPECT_FALSE(WriteFile(handle_, "x", 1, &moved, nullptr));
  EXPECT_EQ(2u, plan.Injected());
  // A report line holds the call and the turn at which a fault was met. ReadFile:1 is absent
  // although it had a rule, and the text can be read while the plan is still active.
  EXPECT_EQ("ReadFile:2\nWriteFile:1\n", Contents(report));
}

TEST(FaultPlan, RegistryCallsReturnTheCodeAndLeaveTheLastError) {
  FaultPlan plan;
  plan.FailNth(FaultCall::kRegCreateKeyExA, 1, ERROR_ACCESS_DENIED);
  plan.FailNth(FaultCall::kRegSetValueExA, 1, 1016);
  plan.FailNth(FaultCall::kRegFlushKey, 1, 1016);
  HKEY key = nullptr;
  // Registry functions hand back their code as the result, so this marker must survive the failed
  // call.
  SetLastError(0x2345);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\VellumTests\\Plan",
                                                 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  EXPECT_EQ(0x2345u, GetLastError());
  // Turn 2 has no rule and yields the real key that the calls below need, hence the ASSERT.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\VellumTests\\Plan", 0,
                                           nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  const BYTE data[] = {1};
  EXPECT_EQ(1016, RegSetValueExA(key, "v", 0, REG_BINARY, data, 1));
  EXPECT_EQ(1016, RegFlushKey(key));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_BINARY, data, 1));
  RegCloseKey(key);
  EXPECT_EQ(3u, plan.Injected());
}

// An operation of three writes is swept: each call, from each, and each cut
// short, then the run that meets none. One that retries a failed write for
// ever is stopped at the bound.
TEST_F(FaultPlanCalls, ASweepRunsUntilNoFaultIsMetAndStopsAtItsBound) {
  vtest::SweepOptions options;
  options.kinds = {{FaultCall::kWriteFile, ERROR_WRITE_FAULT}, {FaultCall::kFlushFileBuffers, 31}};
  std::vector<std::string> runs;
  const vtest::SweepReport report = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        return vtest::RunUnderFault(fault, [&] {
          DWORD moved = 0;
          // The results are ignored on purpose of the count: a failed write does not end the loop,
          // so three turns are taken in each run.
          for (int i = 0; i < 3; ++i) WriteFile(handle_, "ab", 2, &moved, nullptr);
        });
      },
      [&](const vtest::SweepRun& run) {
        runs.push_back(run.fault.Rule() + (run.met ? "" : " none"));
      });
  // WriteFile takes 4 runs for each of fail, fail-from and short: turns 1 to 3 meet the fault and
  // turn 4 meets none. FlushFileBuffers is never called, so its fail and fail-from end after one
  // run each, and it has no short runs. That is 12 + 2 = 14, with 3 * 3 = 9 faults met.
  EXPECT_EQ(14u, report.runs);
  EXPECT_EQ(9u, report.Met(FaultCall::kWriteFile));
  EXPECT_EQ(0u, report.Met(FaultCall::kFlushFileBuffers));
  EXPECT_EQ("fail:WriteFile:4:29 none", runs[3]);
  EXPECT_EQ("short:WriteFile:1:1", runs[8]);
  EXPECT_EQ("fail:FlushFileBuffers:1:31 none", runs[12]);

  options.kinds = {{FaultCall::kWriteFile, ERROR_WRITE_FAULT}};
  // With the other two kinds off, the runs are plain failures at turns 1, 2, 3 and so on.
  options.failFrom = false;
  options.shortCalls = false;
  options.maxRuns = 5;
  // The sweep reports the bound as a test failure; this macro expects exactly one such failure
  // containing the text and turns it into a pass.
  EXPECT_NONFATAL_FAILURE(
      vtest::SweepFaults(
          options,
          [&](const vtest::SweepFault& fault) {
            return vtest::RunUnderFault(fault, [&] {
              DWORD moved = 0;
              // Ten writes would meet a fault in runs 1 to 10 and none in run 11, so the bound of
              // 5 is reached first.
              for (int i = 0; i < 10; ++i) WriteFile(handle_, "ab", 2, &moved, nullptr);
            });
          },
          [](const vtest::SweepRun&) {}),
      "still met its fault after 5 runs");
}

}  // namespace
