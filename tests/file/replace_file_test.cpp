// VFileReplaceFile (the suite's name is not ReplaceFile, a macro of the
// system's headers): the new content replaces the target in one step, or the
// target stays exactly as it was and no temporary file is left: a source
// that fails, a missing folder, paths too long, a read-only target and a
// folder in the target's place. The failures of the system's calls
// themselves (a write that fails or comes short, a full disk, a failed
// flush or move) are injected in fault_replace_test.cpp. VFileReplaceFileWith
// shares every step but the writing, which its writer does: going back over
// what it wrote, reading it, and the size it reports checked.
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

// A writer that appends "header?" and a body, reads the body back, then
// goes back and fills the header with the body's last byte; it reports the
// size `extra` bytes off, or fails at `failStep` with code 4321.
struct BackWriter {
  std::string body;
  int64_t extra = 0;
  uint32_t failStep = 0;
};

bool WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

BOOL WriteBack(void* context, HANDLE file, uint64_t* size, uint32_t* failedStep) {
  const BackWriter& writer = *static_cast<BackWriter*>(context);
  if (!WriteAll(file, "header?") || !WriteAll(file, writer.body)) return FALSE;
  if (writer.failStep != 0) {
    if (writer.failStep != VREPLACE_WRITE) *failedStep = writer.failStep;
    SetLastError(4321);
    return FALSE;
  }
  std::string again(writer.body.size(), '\0');
  DWORD read = 0;
  if (SetFilePointer(file, 7, nullptr, FILE_BEGIN) != 7 ||
      !ReadFile(file, again.data(), static_cast<DWORD>(again.size()), &read, nullptr) ||
      again != writer.body || SetFilePointer(file, 6, nullptr, FILE_BEGIN) != 6 ||
      !WriteAll(file, std::string(1, again.back()))) {
    return FALSE;
  }
  *size = 7 + writer.body.size() + static_cast<uint64_t>(writer.extra);
  return TRUE;
}

TEST(ReplaceSafely, AWriterMayGoBackAndReadWhatItWrote) {
  vtest::TempDir dir;
  const std::string target = dir.File("target.bin");
  const std::string body = std::string(70000, 'b') + "z";
  const struct {
    const char* label;
    BackWriter writer;
    BOOL ok;
    uint32_t step;
    DWORD code;
    std::string after;
  } cases[] = {
      {"whole", BackWriter{body, 0, 0}, TRUE, 0, 0, "headerz" + body},
      {"a size too small", BackWriter{body, -1, 0}, FALSE, VREPLACE_WRITE, ERROR_WRITE_FAULT, "old"},
      {"a size too large", BackWriter{body, 1, 0}, FALSE, VREPLACE_WRITE, ERROR_WRITE_FAULT, "old"},
      {"its content fails", BackWriter{body, 0, VREPLACE_SOURCE}, FALSE, VREPLACE_SOURCE, 4321,
       "old"},
      {"a call on the file fails", BackWriter{body, 0, VREPLACE_WRITE}, FALSE, VREPLACE_WRITE,
       4321, "old"},
      {"a step it may not name", BackWriter{body, 0, VREPLACE_MOVE}, FALSE, VREPLACE_WRITE, 4321,
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Put(target, "old");
    BackWriter writer = c.writer;
    uint32_t step = 99;
    SetLastError(0);
    EXPECT_EQ(VFileReplaceFileWith(target.c_str(), WriteBack, &writer, &step), c.ok);
    EXPECT_EQ(step, c.step);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.code);
    }
    EXPECT_EQ(Contents(target), c.after);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target.bin"});
  }
  EXPECT_FALSE(VFileReplaceFileWith(target.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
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
