// Replacement groups: until the commit every target is as it was and each
// new content waits whole in its temporary; the commit puts each in place
// in the order held; a failed flush or move costs its own file only; a
// failure while a temporary is written leaves the group as it was; a group
// takes no more than its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "fault_sweep.h"
#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;
using vtest::FaultCall;

struct Text {
  std::string bytes;
  bool done = false;
};

BOOL Next(void* context, const uint8_t** bytes, uint32_t* count) {
  Text& text = *static_cast<Text*>(context);
  *bytes = reinterpret_cast<const uint8_t*>(text.bytes.data());
  *count = text.done ? 0 : static_cast<uint32_t>(text.bytes.size());
  text.done = true;
  return TRUE;
}

std::string Contents(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct Results {
  std::vector<uint32_t> codes;
};
void Take(void* context, uint32_t index, uint32_t code) {
  Results& results = *static_cast<Results*>(context);
  EXPECT_EQ(results.codes.size(), index);
  results.codes.push_back(code);
}

// Three targets in two folders, one of them twice: until the commit each
// keeps its old bytes; then each has its new ones, the second write of the
// same target last, and no temporary is left.
TEST(ReplaceGroup, TargetsChangeOnlyAtTheCommitInTheOrderHeld) {
  vtest::TempDir dir;
  fs::create_directories(dir.File("sub"));
  const std::string a = dir.File("a.txt"), b = dir.File("sub/b.txt"), c = dir.File("c.txt");
  Put(a, "old a");
  Put(b, "old b");
  static VFileReplaceGroup group;
  VFileClearReplaceGroup(&group);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {a, "new a"}, {b, "new b"}, {c, "new c"}, {a, "newer a"}};
  for (const auto& [target, bytes] : writes) {
    Text text{bytes};
    ASSERT_TRUE(VFileReplaceFileInGroup(&group, target.c_str(), Next, &text, nullptr)) << target;
  }
  EXPECT_EQ(4u, group.count);
  EXPECT_EQ(22u, group.bytes);
  EXPECT_EQ("old a", Contents(a));
  EXPECT_EQ("old b", Contents(b));
  EXPECT_EQ("(missing)", Contents(c));
  EXPECT_EQ(5u, Entries(dir.path()));  // a, sub and three temporaries
  Results results;
  VFileCommitReplaceGroup(&group, Take, &results);
  EXPECT_EQ(std::vector<uint32_t>(4, NO_ERROR), results.codes);
  EXPECT_EQ(0u, group.count);
  EXPECT_EQ("newer a", Contents(a));
  EXPECT_EQ("new b", Contents(b));
  EXPECT_EQ("new c", Contents(c));
  EXPECT_EQ(3u, Entries(dir.path()));
  EXPECT_EQ(1u, Entries(dir.File("sub")));
}

// Each write of a temporary, each flush and each move fails in turn: the file
// it hits keeps its old bytes (a failed write before it is held, a failed
// flush or move at the commit, with that call's code), the others are new,
// and no temporary is left.
TEST(ReplaceGroup, AFailedCallCostsItsOwnFileOnly) {
  vtest::TempDir dir;
  const std::vector<std::string> targets = {dir.File("one"), dir.File("two"), dir.File("three")};
  static VFileReplaceGroup group;
  vtest::SweepOptions options;
  options.kinds = {{FaultCall::kWriteFile, ERROR_WRITE_FAULT},
                   {FaultCall::kFlushFileBuffers, ERROR_GEN_FAILURE},
                   {FaultCall::kMoveFileExA, ERROR_SHARING_VIOLATION}};
  options.failFrom = false;
  options.shortCalls = false;
  std::vector<uint32_t> codes;
  const vtest::SweepReport report = vtest::SweepFaults(
      options,
      [&](const vtest::SweepFault& fault) {
        for (const std::string& target : targets) Put(target, "old");
        VFileClearReplaceGroup(&group);
        codes.assign(targets.size(), NO_ERROR);
        return vtest::RunUnderFault(fault, [&] {
          for (size_t i = 0; i < targets.size(); ++i) {
            Text text{"new " + std::to_string(i)};
            if (!VFileReplaceFileInGroup(&group, targets[i].c_str(), Next, &text, nullptr)) {
              codes[i] = GetLastError();
            }
          }
          Results results;
          VFileCommitReplaceGroup(&group, Take, &results);
          for (size_t i = 0, held = 0; i < targets.size(); ++i) {
            if (codes[i] == NO_ERROR) codes[i] = results.codes.at(held++);
          }
        });
      },
      [&](const vtest::SweepRun& run) {
        size_t old = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
          const std::string bytes = Contents(targets[i]);
          if (codes[i] == NO_ERROR) {
            EXPECT_EQ("new " + std::to_string(i), bytes);
          } else {
            EXPECT_EQ("old", bytes);
            EXPECT_EQ(run.fault.value, codes[i]);
            ++old;
          }
        }
        EXPECT_EQ(run.met ? 1u : 0u, old);
        EXPECT_EQ(targets.size(), Entries(dir.path())) << "a temporary file was left";
      });
  for (FaultCall call : {FaultCall::kWriteFile, FaultCall::kFlushFileBuffers, FaultCall::kMoveFileExA}) {
    EXPECT_EQ(3u, report.Met(call)) << vtest::FaultCallName(call);
  }
}

TEST(ReplaceGroup, AFullGroupTakesNoMoreAndBadArgumentsFail) {
  vtest::TempDir dir;
  static VFileReplaceGroup group;
  VFileClearReplaceGroup(&group);
  for (uint32_t i = 0; i < VREPLACE_GROUP_FILES; ++i) {
    Text text{"x"};
    ASSERT_TRUE(VFileReplaceFileInGroup(&group, dir.File("f" + std::to_string(i)).c_str(), Next,
                                        &text, nullptr));
  }
  EXPECT_TRUE(VFileReplaceGroupFull(&group));
  Text more{"x"};
  uint32_t step = 0;
  SetLastError(0);
  EXPECT_FALSE(VFileReplaceFileInGroup(&group, dir.File("more").c_str(), Next, &more, &step));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_OVERFLOW), GetLastError());
  EXPECT_EQ(static_cast<uint32_t>(VREPLACE_CREATE), step);
  VFileCommitReplaceGroup(&group, nullptr, nullptr);
  EXPECT_EQ(static_cast<size_t>(VREPLACE_GROUP_FILES), Entries(dir.path()));
  EXPECT_FALSE(VFileReplaceGroupFull(&group));

  // A group of fewer files is full once its bytes reach the bound.
  std::string large(VREPLACE_GROUP_BYTES, 'b');
  Text big{large};
  ASSERT_TRUE(VFileReplaceFileInGroup(&group, dir.File("big").c_str(), Next, &big, nullptr));
  EXPECT_TRUE(VFileReplaceGroupFull(&group));
  VFileCommitReplaceGroup(&group, nullptr, nullptr);
  EXPECT_EQ(large.size(), fs::file_size(dir.File("big")));

  Text text{"x"};
  for (const char* target : {static_cast<const char*>(nullptr), ""}) {
    SetLastError(0);
    EXPECT_FALSE(VFileReplaceFileInGroup(&group, target, Next, &text, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  EXPECT_FALSE(VFileReplaceFileInGroup(nullptr, dir.File("x").c_str(), Next, &text, nullptr));
  EXPECT_FALSE(VFileReplaceFileInGroup(&group, dir.File("x").c_str(), nullptr, &text, nullptr));
  EXPECT_EQ(0u, group.count);
}

}  // namespace
