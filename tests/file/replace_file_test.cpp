// VFileReplaceFile (the suite's name is not ReplaceFile, a macro of the
// system's headers): the new content replaces the target in one step, or the
// target stays exactly as it was and no temporary file is left: a source
// that fails, a missing folder, paths too long, a read-only target and a
// folder in the target's place. The failures of the system's calls
// themselves (a write that fails or comes short, a full disk, a failed
// flush or move) are injected in fault_replace_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;

// A source of `pieces`, then the end; or, from piece `failAt` on, a failure
// with code 1234.
struct Pieces {
  std::vector<std::string> pieces;
  size_t failAt = SIZE_MAX;
  size_t next = 0;
};

BOOL NextPiece(void* context, const uint8_t** bytes, uint32_t* count) {
  Pieces& source = *static_cast<Pieces*>(context);
  if (source.next == source.failAt) {
    SetLastError(1234);
    return FALSE;
  }
  if (source.next == source.pieces.size()) {
    *count = 0;
    return TRUE;
  }
  const std::string& piece = source.pieces[source.next++];
  *bytes = reinterpret_cast<const uint8_t*>(piece.data());
  *count = static_cast<uint32_t>(piece.size());
  return TRUE;
}

std::string Contents(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct Outcome {
  BOOL ok;
  uint32_t step;
  DWORD code;
};

Outcome Replace(const std::string& target, Pieces source) {
  uint32_t step = 99;
  SetLastError(0);
  const BOOL ok = VFileReplaceFile(target.c_str(), NextPiece, &source, &step);
  return Outcome{ok, step, ok ? 0u : GetLastError()};
}

TEST(ReplaceSafely, TheNewContentTakesThePlaceOfTheOld) {
  vtest::TempDir dir;
  const std::string target = dir.File("target.bin");
  Put(target, "the old content, longer than the new");
  const Outcome replaced = Replace(target, Pieces{{"new ", std::string(70000, 'n'), "end"}});
  EXPECT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.step, 0u);
  EXPECT_EQ(Contents(target), "new " + std::string(70000, 'n') + "end");
  // A new file, and an empty one.
  const Outcome created = Replace(dir.File("new.bin"), Pieces{{"fresh"}});
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(Contents(dir.File("new.bin")), "fresh");
  EXPECT_TRUE(Replace(target, Pieces{}).ok);
  EXPECT_EQ(Contents(target), "");
  EXPECT_EQ(Names(dir.path()).size(), 2u) << "a temporary file was left";
}

TEST(ReplaceSafely, OnAFailureTheTargetIsAsItWasAndNoTemporaryFileIsLeft) {
  vtest::TempDir dir;
  const std::string target = dir.File("target.bin");
  const std::string readOnly = dir.File("read-only.bin");
  Put(readOnly, "kept");
  fs::permissions(readOnly,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(dir.File("folder"));
  const std::string tooLong = dir.File(std::string(MAX_PATH, 'x'));
  // Fits itself, but the temporary name beside it would not.
  std::string longName = dir.File("");
  longName += std::string(MAX_PATH - 4 - longName.size(), 'y') + "\\a";
  const struct {
    const char* label;
    std::string target;
    Pieces source;
    uint32_t step;
    DWORD code;
    const char* after;  // the target's content afterwards
  } cases[] = {
      {"the source fails at once", target, Pieces{{"x"}, 0}, VREPLACE_SOURCE, 1234, "old"},
      {"the source fails later", target, Pieces{{"new", "more"}, 1}, VREPLACE_SOURCE, 1234, "old"},
      {"no folder", dir.File("none") + "\\target.bin", Pieces{{"x"}}, VREPLACE_CREATE,
       ERROR_PATH_NOT_FOUND, "(missing)"},
      {"target too long", tooLong, Pieces{{"x"}}, VREPLACE_CREATE, ERROR_FILENAME_EXCED_RANGE,
       "(missing)"},
      {"temporary path too long", longName, Pieces{{"x"}}, VREPLACE_CREATE,
       ERROR_FILENAME_EXCED_RANGE, "(missing)"},
      {"a read-only target", readOnly, Pieces{{"x"}}, VREPLACE_MOVE, ERROR_ACCESS_DENIED, "kept"},
      {"a read-only target, however long the source", readOnly, Pieces{{"x"}, 0}, VREPLACE_MOVE,
       ERROR_ACCESS_DENIED, "kept"},
      {"a folder in the way", dir.File("folder"), Pieces{{"x"}}, VREPLACE_MOVE, ERROR_ACCESS_DENIED,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Put(target, "old");
    const Outcome outcome = Replace(c.target, c.source);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.step, c.step);
    EXPECT_EQ(outcome.code, c.code);
    if (c.after != nullptr) {
      EXPECT_EQ(Contents(c.target), c.after);
    }
    std::vector<std::string> names = Names(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "read-only.bin", "target.bin"}));
  }
}

TEST(ReplaceSafely, ArgumentsComeFirst) {
  Pieces source;
  uint32_t step = 99;
  EXPECT_FALSE(VFileReplaceFile(nullptr, NextPiece, &source, &step));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(step, static_cast<uint32_t>(VREPLACE_CREATE));
  EXPECT_FALSE(VFileReplaceFile("", NextPiece, &source, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VFileReplaceFile("x", nullptr, &source, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
