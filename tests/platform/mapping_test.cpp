// Read-only file mappings as the signature check uses them. The same tests
// run against our POSIX layer and against the system's.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

// The fixture writes one file filled with a repeating alphabet and one empty file into a temporary
// directory, then holds the first open for reading while a test maps it. Byte i of that file is
// 'a' + i % 26, so a view's contents show which file offset it begins at. The tests go through
// mappings that are refused, views by offset and length, and a view that is still read after its
// handles are closed. The first two tests are driven by tables that pair an input with the error
// code expected.
constexpr DWORD kFileSize = 100000;

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mapped.bin");
    empty_ = dir_.File("empty.bin");
    std::string bytes(kFileSize, 'a');
    // The size is no multiple of 26 or of 64 KB: the last byte, at 99999, is 'd' (99999 % 26 = 3),
    // and the byte at 65536 is 'q' (65536 % 26 = 16).
    for (DWORD i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Write(path_, bytes);
    Write(empty_, "");
    file_ = Open(path_);
    ASSERT_NE(INVALID_HANDLE_VALUE, file_);
  }
  void TearDown() override { CloseHandle(file_); }

  // Returns void because the ASSERT macros leave the function with a plain return. The share mode
  // of 0 keeps others out until CloseHandle, so the handle has to be closed before Open can
  // succeed on the same path.
  static void Write(const std::string& path, const std::string& bytes) {
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_TRUE(CloseHandle(out));
  }
  static HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }

  vtest::TempDir dir_;
  std::string path_, empty_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(Mapping, MappingFailuresGiveTheSystemsCodes) {
  HANDLE empty = Open(empty_);
  const struct {
    const char* label;
    HANDLE file;
    DWORD protection;
    // 0 asks for the file's own length, which is why the empty file fails with it.
    DWORD size;
    DWORD code;
  } cases[] = {
      {"an empty file", empty, PAGE_READONLY | SEC_COMMIT, 0, ERROR_FILE_INVALID},
      {"more than the file holds", file_, PAGE_READONLY, kFileSize + 1, ERROR_NOT_ENOUGH_MEMORY},
      {"writable on a read-only handle", file_, PAGE_READWRITE, 0, ERROR_ACCESS_DENIED},
      {"no protection", file_, 0, 0, ERROR_INVALID_PARAMETER},
      {"no file and no size", INVALID_HANDLE_VALUE, PAGE_READONLY, 0, ERROR_INVALID_PARAMETER},
      {"a handle that is no file", reinterpret_cast<HANDLE>(0x1234), PAGE_READONLY, 0,
       ERROR_INVALID_HANDLE},
  };
  for (const auto& each : cases) {
    // Cleared so that a code left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(each.file, nullptr, each.protection, 0, each.size, nullptr),
              nullptr)
        << each.label;
    EXPECT_EQ(GetLastError(), each.code) << each.label;
  }
  CloseHandle(empty);
}

TEST_F(Mapping, ViewsOfTheWholeFileAndFromA64KBoundary) {
  HANDLE mapping = CreateFileMappingA(file_, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const struct {
    const char* label;
    DWORD access;
    DWORD offset;
    // 0 maps from the offset to the end of the mapping.
    SIZE_T bytes;
    DWORD code;  // 0: the view is made
  } cases[] = {
      {"the whole file", FILE_MAP_READ, 0, 0, 0},
      {"from 64 KB to the end", FILE_MAP_READ, 65536, 0, 0},
      {"exactly the file", FILE_MAP_READ, 0, kFileSize, 0},
      {"writing", FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"an offset off the 64 KB grid", FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {"one byte past the end", FILE_MAP_READ, 0, kFileSize + 1, ERROR_ACCESS_DENIED},
      {"from beyond the end", FILE_MAP_READ, 131072, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& each : cases) {
    SetLastError(0);
    const auto* view = static_cast<const char*>(
        MapViewOfFile(mapping, each.access, 0, each.offset, each.bytes));
    if (each.code != 0) {
      EXPECT_EQ(view, nullptr) << each.label;
      EXPECT_EQ(GetLastError(), each.code) << each.label;
      continue;
    }
    ASSERT_NE(view, nullptr) << each.label;
    EXPECT_EQ(view[0], static_cast<char>('a' + each.offset % 26)) << each.label;
    // The index is relative to the view: for offset 65536 it is 34463, which is file offset 99999
    // again.
    EXPECT_EQ(view[kFileSize - each.offset - 1], static_cast<char>('a' + (kFileSize - 1) % 26))
        << each.label;
    EXPECT_TRUE(UnmapViewOfFile(view)) << each.label;
  }
  // An open handle of the wrong kind: a file is not a mapping.
  EXPECT_EQ(MapViewOfFile(file_, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_FALSE(CloseHandle(mapping));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Mapping, AViewOutlivesItsMappingAndFile) {
  HANDLE mapping = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file_));
  // The handle is closed already, so TearDown must not be left with its old value.
  file_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(view[kFileSize - 1], static_cast<char>('a' + (kFileSize - 1) % 26));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The view's address was valid until the line above, and now it is refused just as null is.
  const void* const gone[] = {view, nullptr};
  for (const void* address : gone) {
    EXPECT_FALSE(UnmapViewOfFile(address));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  }
}

}  // namespace
