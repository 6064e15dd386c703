// The POSIX file layer counts its reads and seeks, so that tests can see how
// often ReadAt goes to the system.
#include <gtest/gtest.h>

#include <string>

#include "file/read_at.h"
#include "test_support.h"

namespace {

struct Delta {
  uint64_t reads;
  uint64_t seeks;
};

class ReadAtCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.File("data.bin");
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, std::string(4096, 'x').data(), 4096, &written, nullptr));
    ASSERT_TRUE(CloseHandle(out));
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file_);
  }
  void TearDown() override { CloseHandle(file_); }

  // The calls one ReadAt of 512 bytes made.
  Delta Read(uint32_t position) {
    vposix::FileCalls before = vposix::FileCallCounts();
    char buffer[512];
    uint32_t read = 0;
    ReadAt(file_, position, &last_, buffer, sizeof buffer, &read, "data.bin");
    vposix::FileCalls after = vposix::FileCallCounts();
    return Delta{after.reads - before.reads, after.seeks - before.seeks};
  }

  vtest::TempDir dir_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint32_t last_ = 0;
};

TEST_F(ReadAtCalls, ReadsInOrderMakeOneReadEachAndNoSeek) {
  const struct {
    uint32_t position;
    uint64_t seeks;
  } steps[] = {{0, 0},    {512, 0}, {1024, 0}, {3072, 1},
               {kReadAtCurrent, 0}, {0, 1}, {kReadAtCurrent, 0},
               // After a read in place the position is not known: a seek.
               {1024, 1}, {1536, 0}};
  for (const auto& step : steps) {
    Delta calls = Read(step.position);
    EXPECT_EQ(1u, calls.reads) << step.position;
    EXPECT_EQ(step.seeks, calls.seeks) << step.position;
  }
}

}  // namespace
