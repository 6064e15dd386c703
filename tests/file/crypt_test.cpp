// Name hash, base names, keys and the cipher.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "file/crypt.h"
#include "file/format.h"

namespace {

// The table as any reader of the format would build it: the generator's
// steps in unsigned 32-bit arithmetic, and again with the exact product in
// 64 bits; both must give the compiled table word for word.
template <typename State>
std::vector<uint32_t> TableFromTheFormat() {
  // State is the type the product is computed in. The 32-bit run matches the 64-bit one only while
  // wrapping the product does not change the remainder.
  State x = vcrypt::kGeneratorSeed;
  auto next = [&x] {
    x = (x * vcrypt::kGeneratorMultiplier + vcrypt::kGeneratorIncrement) %
        vcrypt::kGeneratorModulus;
    return static_cast<uint32_t>(x);
  };
  std::vector<uint32_t> table(1280);
  // The index within a table is the outer loop, so consecutive words land 256 apart: the first
  // five go to 0, 256, 512, 768 and 1024, the sixth to 1. Swapping the loops would give every
  // table other words.
  for (uint32_t i = 0; i < 256; ++i) {
    for (uint32_t t = 0; t < 5; ++t) {
      // Two statements fix which draw comes first; two calls inside one expression could run in
      // either order and swap the halves.
      const uint32_t a = next();
      const uint32_t b = next();
      // The first draw gives the high half, and the masks drop what lies above 16 bits: 0x12345
      // and 0x1ABCD make 0x2345ABCD.
      table[t * 256 + i] = ((a & 0xFFFFu) << 16) | (b & 0xFFFFu);
    }
  }
  return table;
}

TEST(Crypt, TableIsTheGeneratorsOutputInThirtyTwoBitArithmetic) {
  // Comparing vectors compares their lengths too, so kTableWords must also be 1280.
  const std::vector<uint32_t> compiled(vcrypt::kCryptTable.words,
                                       vcrypt::kCryptTable.words + vcrypt::kTableWords);
  EXPECT_EQ(TableFromTheFormat<uint32_t>(), compiled);
  EXPECT_EQ(TableFromTheFormat<uint64_t>(), compiled);
}

TEST(Crypt, HashFoldsOnlyAsciiLetters) {
  for (uint32_t type = 0; type < 4; ++type) {
    // These two bytes differ by 0x20, as the two cases of an ASCII letter do, and so do the
    // brackets below. Folding by that bit alone, or by a Latin-1 locale, would make them collide.
    EXPECT_NE(HashName("caf\xE9", type), HashName("caf\xC9", type));
    EXPECT_NE(HashName("a/b", type), HashName("a\\b", type));
    EXPECT_NE(HashName("a[b", type), HashName("a{b", type));
    EXPECT_EQ(HashName("", type), vcrypt::kHashStartA);
    EXPECT_EQ(HashName(nullptr, type), vcrypt::kHashStartA);
  }
  // The types are different hashes of the same name.
  EXPECT_NE(HashName("x.txt", 1), HashName("x.txt", 2));
}

TEST(Crypt, BaseNames) {
  // The cut comes after the last backslash or colon, whichever is later. A forward slash does not
  // separate, and a name ending in a backslash has an empty base.
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"data\\x.txt", "x.txt"}, {"c:x.txt", "x.txt"}, {"a\\b:c", "c"},
      {"a\\b\\", ""},           {"x.txt", "x.txt"},   {"a/b", "a/b"},
      {"c:\\dir\\f", "f"},
  };
  for (const auto& c : cases) EXPECT_STREQ(BaseName(c.name), c.base) << c.name;
}

TEST(Crypt, FileKeyUsesBaseNameAndFixKey) {
  EXPECT_EQ(FileKey("data\\x.txt", 0, 0, 0), FileKey("x.txt", 0, 0, 0));
  EXPECT_EQ(FileKey("x.txt", 0, 0, 0), HashName("x.txt", 3));
  // The sum comes before the exclusive or: with a hash of 1 the key is (1 + 100) ^ 7 = 98, while
  // the other order would give 106.
  EXPECT_EQ(FileKey("x.txt", vformat::BLOCK_FIX_KEY, 100, 7), (HashName("x.txt", 3) + 100) ^ 7u);
  EXPECT_EQ(FileKey("x.txt", vformat::BLOCK_ENCRYPTED, 100, 7), HashName("x.txt", 3));
}

TEST(Crypt, DecipherTouchesWholeWordsOnly) {
  for (uint32_t length = 0; length < 4; ++length) {
    std::vector<uint8_t> data = {1, 2, 3};
    DecipherBlock(data.data(), length, 0x1234);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
  }
  // Ten bytes are two whole words, which must change, and two bytes left over, which must not.
  std::vector<uint8_t> data(10, 0x5A);
  DecipherBlock(data.data(), 10, 0x1234);
  EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 4), std::vector<uint8_t>(4, 0x5A));
  EXPECT_NE(std::vector<uint8_t>(data.begin() + 4, data.begin() + 8),
            std::vector<uint8_t>(4, 0x5A));
  EXPECT_EQ(data[8], 0x5A);
  EXPECT_EQ(data[9], 0x5A);
}

TEST(Crypt, EncipherIsTheInverseForEveryKeyShape) {
  std::vector<uint8_t> plain(4096 + 3);
  // The second term shifts the pattern by one every 256 bytes, as i * 7 alone would repeat there.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 256);
  for (uint32_t key : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, HashTableKey(), BlockTableKey()}) {
    std::vector<uint8_t> data = plain;
    EncipherBlock(data.data(), static_cast<uint32_t>(data.size()), key);
    // Without this check a cipher that did nothing would pass the round trip.
    EXPECT_NE(data, plain);
    EXPECT_EQ(std::vector<uint8_t>(data.end() - 3, data.end()),
              std::vector<uint8_t>(plain.end() - 3, plain.end()));
    DecipherBlock(data.data(), static_cast<uint32_t>(data.size()), key);
    EXPECT_EQ(data, plain) << key;
  }
}

TEST(Crypt, WrongKeyGivesNoise) {
  std::vector<uint8_t> data(64, 0);
  EncipherBlock(data.data(), 64, HashTableKey());
  // The two table keys have to differ, or this call would undo the one before it and bring the
  // zeros back.
  DecipherBlock(data.data(), 64, BlockTableKey());
  EXPECT_NE(data, std::vector<uint8_t>(64, 0));
}

TEST(Crypt, SideBySideDecipheringMatchesOneBlockAtATime) {
  // Every path: the one DecipherBlocks chooses, the scalar one and, where the
  // processor has them, the eight- and sixteen-lane ones. Counts around the
  // groups of four, eight and sixteen, lengths with and without a partial
  // word or a partial group of eight or sixteen words, and keys that wrap.
  using Path = void (*)(void*, uint32_t, uint32_t, uint32_t);
  std::vector<std::pair<const char*, Path>> paths = {{"chosen", DecipherBlocks},
                                                     {"four", DecipherBlocksFour}};
  // The wide paths may run only where the processor supports them, so they join the list after
  // asking.
  if (CipherHasEightLanes()) {
    paths.emplace_back("eight", DecipherBlocksEight);
  } else {
    std::printf("this processor has no eight-lane path; it is not tested here\n");
  }
  if (CipherHasSixteenLanes()) {
    paths.emplace_back("sixteen", DecipherBlocksSixteen);
  } else {
    std::printf("this processor has no sixteen-lane path; it is not tested here\n");
  }
  for (const auto& [pathName, path] : paths) {
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 16u, 19u, 32u, 37u}) {
      for (uint32_t length : {0u, 4u, 10u, 32u, 60u, 64u, 100u, 512u, 4096u}) {
        // The first key passes zero at block 4 (0xFFFFFFFC + 4); the second carries out of its low
        // byte at block 16, giving 0x5A5A5B00.
        for (uint32_t key : {0xFFFFFFFCu, 0x5A5A5AF0u}) {
          // The three spare bytes keep the vector from being empty when count or length is 0, and
          // show any write past the last block.
          std::vector<uint8_t> data(static_cast<size_t>(count) * length + 3);
          for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5 + key);
          std::vector<uint8_t> expected = data;
          // The reference result: blocks lie back to back, and block b is deciphered with key + b,
          // wrapping at 32 bits.
          for (uint32_t b = 0; b < count; ++b) DecipherBlock(&expected[static_cast<size_t>(b) * length], length, key + b);
          path(data.data(), length, count, key);
          EXPECT_EQ(data, expected) << pathName << ": " << count << " blocks of " << length << ", key 0x" << std::hex
                                    << key;
        }
      }
    }
  }
}

}  // namespace
