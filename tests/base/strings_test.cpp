/*
 * Checks the bounded string calls and the memory calls against small buffers. Buffers are mostly
 * filled with a known byte first, so that a write too far, or a write where none is due, shows up.
 * Sizes count the whole buffer with its NUL, and null arguments are reported through the last
 * error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vapi.h"

namespace {

// size includes the NUL and returned does not: "abc" into 3 bytes gives "ab" and 2, the length
// copied rather than the length of the source.
struct CopyCase {
  const char* source;
  uint32_t size;
  const char* expected;
  uint32_t returned;
};

TEST(VStrCopy, CutsAtTheBufferSize) {
  const CopyCase cases[] = {
      {"abc", 3, "ab", 2}, {"abc", 4, "abc", 3},         {"abc", 1, "", 0},
      {"", 5, "", 0},      {"abc", VSTR_UNBOUNDED, "abc", 3},
  };
  for (const CopyCase& c : cases) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c.returned, VStrCopy(buffer, c.source, c.size)) << c.source << " " << c.size;
    EXPECT_STREQ(c.expected, buffer) << c.source << " " << c.size;
    EXPECT_EQ('x', buffer[std::strlen(c.expected) + 1]) << "wrote past the NUL";
  }
}

TEST(VStrCopy, SizeZeroWritesNothing) {
  // Not even a NUL is written for size 0, so the buffer is compared by byte and not as a string.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0u, VStrCopy(buffer, "abc", 0));
  EXPECT_EQ('x', buffer[0]);
}

// size is that of the whole destination, not the room left: "ab" plus "cd" in 4 bytes leaves room
// for one more character and the NUL, giving "abc".
struct AppendCase {
  const char* start;
  const char* tail;
  uint32_t size;
  const char* expected;
};

TEST(VStrAppend, StaysInsideTheBuffer) {
  const AppendCase cases[] = {
      {"ab", "cd", 4, "abc"},
      {"ab", "cd", VSTR_UNBOUNDED, "abcd"},
      {"ab", "cd", 5, "abcd"},
      {"abcdef", "gh", 4, "abc"},  // a destination filling its buffer is cut first
      {"", "xyz", 3, "xy"},
  };
  for (const AppendCase& c : cases) {
    // The real buffer is larger than the sizes in the table, so "abcdef" fits in it even where the
    // call is told 4.
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    std::strcpy(buffer, c.start);
    VStrAppend(buffer, c.tail, c.size);
    EXPECT_STREQ(c.expected, buffer) << c.start << "+" << c.tail << " in " << c.size;
  }
}

TEST(VStrAppend, SizeZeroDoesNothing) {
  char buffer[4] = {'a', 'b', '\0', 'x'};
  VStrAppend(buffer, "cd", 0);
  EXPECT_STREQ("ab", buffer);
}

TEST(VStrChr, FindsFirstOrLast) {
  const char* text = "a.b.c";
  EXPECT_EQ(text + 1, VStrChr(text, '.', FALSE));
  EXPECT_EQ(text + 3, VStrChr(text, '.', TRUE));
  EXPECT_EQ(nullptr, VStrChr(text, 'z', FALSE));
  EXPECT_EQ(nullptr, VStrChr(text, 'z', TRUE));
  // Unlike strchr, the search does not find the terminating NUL.
  EXPECT_EQ(nullptr, VStrChr(text, '\0', FALSE));
}

TEST(VStrLen, CountsToTheNul) {
  EXPECT_EQ(0u, VStrLen(""));
  EXPECT_EQ(5u, VStrLen("a.b.c"));
}

TEST(StringOperations, NullArgumentsFailWith87) {
  char buffer[4] = "ab";
  // The error is reset before each call so that an 87 left by the one before can't satisfy the
  // check. VStrLen returns 0 for "" as well, so only the error tells null apart.
  SetLastError(0);
  EXPECT_EQ(0u, VStrLen(nullptr));
  EXPECT_EQ(87u, GetLastError());
  SetLastError(0);
  EXPECT_EQ(0u, VStrCopy(buffer, nullptr, 4));
  EXPECT_EQ(87u, GetLastError());
  SetLastError(0);
  VStrAppend(nullptr, "x", 4);
  EXPECT_EQ(87u, GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, VStrChr(nullptr, 'a', FALSE));
  EXPECT_EQ(87u, GetLastError());
  EXPECT_STREQ("ab", buffer);
}

TEST(VMem, FillZeroAndOverlappingCopy) {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The length comes before the value, the reverse of memset.
  VMemFill(bytes + 2, 4, 0xEE);
  const unsigned char filled[8] = {1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 7, 8};
  EXPECT_EQ(0, std::memcmp(filled, bytes, 8));

  VMemZero(bytes, 2);
  EXPECT_EQ(0, bytes[0]);
  EXPECT_EQ(0, bytes[1]);
  EXPECT_EQ(0xEE, bytes[2]);

  unsigned char run[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A plain ascending copy would read bytes it had already overwritten and leave 1 2 1 2 1 2 1 8.
  VMemCopy(run + 2, run, 5);  // forward overlap behaves as a move
  const unsigned char moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(0, std::memcmp(moved, run, 8));
  VMemCopy(run, run + 2, 5);  // and backward
  const unsigned char back[8] = {1, 2, 3, 4, 5, 4, 5, 8};
  EXPECT_EQ(0, std::memcmp(back, run, 8));
}

}  // namespace
