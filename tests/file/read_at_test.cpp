// ReadAt: the seek only when the handle is not known to stand at the
// position, reads in place, and the end of the process for a short read.
//
// Whether a seek was made shows in the bytes: the tests first move the
// handle away from the position the caller remembers, so a read that skips
// its seek delivers the bytes of the place the handle really stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/read_at.h"
#include "test_support.h"

namespace {

// Byte i of the fixture file.
uint8_t Pattern(uint64_t i) { return static_cast<uint8_t>((i * 7 + 3) % 251); }

class ReadAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("data.bin");
    HANDLE out = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    std::vector<uint8_t> bytes(kSize);
    for (uint32_t i = 0; i < kSize; ++i) bytes[i] = Pattern(i);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, bytes.data(), kSize, &written, nullptr));
    ASSERT_TRUE(CloseHandle(out));
    // Shared for writing: some tests extend the file while it is open.
    file_ = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file_);
  }
  void TearDown() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  // Puts the handle's file pointer somewhere the caller does not remember.
  void MoveHandleTo(uint32_t position) {
    ASSERT_EQ(position, SetFilePointer(file_, static_cast<LONG>(position), nullptr, FILE_BEGIN));
  }

  // Reads four bytes and tells from which offset of the fixture they came.
  void ExpectFourBytesFrom(uint32_t position, uint64_t from, const char* label) {
    uint8_t buffer[4] = {};
    uint32_t read = 0;
    ReadAt(file_, position, &last_, buffer, sizeof buffer, &read, path_.c_str());
    EXPECT_EQ(4u, read) << label;
    for (uint64_t i = 0; i < 4; ++i)
      EXPECT_EQ(Pattern(from + i), buffer[i]) << label << ": byte " << i;
  }

  static constexpr uint32_t kSize = 1000;
  vtest::TempDir dir_;
  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint32_t last_ = 0;
};

TEST_F(ReadAtTest, NoSeekWhenThePositionIsTheRememberedOne) {
  MoveHandleTo(100);
  last_ = 0;
  ExpectFourBytesFrom(0, 100, "remembered position 0: read where the handle is");
  EXPECT_EQ(4u, last_);
  ExpectFourBytesFrom(4, 104, "the next run of bytes: no seek either");
  EXPECT_EQ(8u, last_);
  ExpectFourBytesFrom(20, 20, "another position: seeks");
  EXPECT_EQ(24u, last_);
  ExpectFourBytesFrom(0, 0, "back to the start: seeks");
}

TEST_F(ReadAtTest, TheCurrentPositionReadsInPlaceAndTheNextPositionedReadSeeks) {
  MoveHandleTo(50);
  last_ = 7;
  ExpectFourBytesFrom(kReadAtCurrent, 50, "in place");
  ExpectFourBytesFrom(kReadAtCurrent, 54, "in place again");
  // The 32-bit sum 0xFFFFFFFF + 4 would remember 3, and a read at 3 would
  // skip its seek and deliver the bytes at 58.
  ExpectFourBytesFrom(3, 3, "positioned after in place");
  ExpectFourBytesFrom(7, 7, "then in order");
}

TEST_F(ReadAtTest, APositionFrom2GBOnIsNoNegativeDistance) {
  // A file that is empty below 2^31 + 8: the bytes there are zeros.
  HANDLE out = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  LONG high = 0;
  ASSERT_EQ(0x80000000u, SetFilePointer(out, static_cast<LONG>(0x80000000u), &high, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, "\x11\x22\x33\x44", 4, &written, nullptr));
  ASSERT_TRUE(CloseHandle(out));
  uint8_t buffer[4] = {};
  uint32_t read = 0;
  ReadAt(file_, 0x80000000u, &last_, buffer, 4, &read, path_.c_str());
  EXPECT_EQ(0x11, buffer[0]);
  EXPECT_EQ(0x44, buffer[3]);
  EXPECT_EQ(0x80000004u, last_);
}

TEST_F(ReadAtTest, AReadThatEndsBeyond32BitsLeavesThePositionUnknown) {
  // Sparse beyond 4 GB: the bytes up to 2^32 - 2 are zeros, then a marker
  // that runs past 2^32.
  HANDLE out = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  LONG high = 0;
  ASSERT_EQ(0xFFFFFFFEu, SetFilePointer(out, static_cast<LONG>(0xFFFFFFFEu), &high, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, "ABCDEFGH", 8, &written, nullptr));
  ASSERT_TRUE(CloseHandle(out));
  char marker[8] = {};
  uint32_t read = 0;
  ReadAt(file_, 0xFFFFFFFEu, &last_, marker, 8, &read, path_.c_str());
  EXPECT_EQ(std::string("ABCDEFGH"), std::string(marker, 8));
  EXPECT_EQ(kReadAtCurrent, last_);
  // The 32-bit sum would remember 6 with the handle at 2^32 + 6.
  ExpectFourBytesFrom(6, 6, "after the read across 2^32");
}

TEST(ReadAt, AReadPastTheEndEndsTheProcessWithAReportNamingTheFile) {
  vtest::TempDir dir;
  std::string path = dir.File("short.vlm");
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, "0123456789", 10, &written, nullptr));
  ASSERT_TRUE(CloseHandle(out));

  const std::string program = vtest::SiblingProgram("read_at_child");
  vtest::ChildResult whole = vtest::RunChild(program, {path, "2", "8"});
  EXPECT_EQ(0, whole.exitCode) << whole.output;
  EXPECT_NE(std::string::npos, whole.output.find("returned 8")) << whole.output;

  vtest::ChildResult child =
      vtest::RunChild(program, {path, "4", "7"}, {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
  ASSERT_TRUE(child.started);
  EXPECT_EQ(1, child.exitCode) << child.output;
  EXPECT_EQ(std::string::npos, child.output.find("returned")) << child.output;
  // With the system's box (no display under the tests) nothing is written.
  if (vtest::MessageBoxAnswersFromEnvironment()) {
    EXPECT_NE(std::string::npos, child.output.find("File:\t" + path)) << child.output;
  }

  // No place for the count read: the same end, never a write through null.
  child = vtest::RunChild(program, {path, "0", "4", "no-count-out"},
                          {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
  EXPECT_EQ(1, child.exitCode) << child.output;
  EXPECT_EQ(std::string::npos, child.output.find("returned")) << child.output;
}

}  // namespace
