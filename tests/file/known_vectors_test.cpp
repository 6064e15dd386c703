// Known answers of the crypt table, the name hash and the cipher: values
// worked out once and typed in, never recomputed from the constants of
// crypt.h. Every archive ever written depends on them; a failure here means
// a constant changed, and says which ones the value depends on.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "file/crypt.h"
#include "file/format.h"
#include "known_fixtures.h"

namespace {

constexpr const char* kGenerator =
    "the crypt table's generator changed (crypt.h kGeneratorSeed, kGeneratorMultiplier, "
    "kGeneratorIncrement or kGeneratorModulus, or the order in which GenerateCryptTable fills "
    "the table)";

TEST(KnownAnswers, CryptTableWords) {
  // The first two and the last word of each sub-table.
  const struct {
    uint32_t index;
    uint32_t word;
  } words[] = {
      {0, 0x55E87A6Fu},    {1, 0x02AE343Du},    {255, 0x2BBC6AE6u},
      {256, 0x5673402Du},  {257, 0xA507586Au},  {511, 0xB9F89B55u},
      {512, 0xFA206B78u},  {513, 0x6AC9B1DBu},  {767, 0x4DDB174Cu},
      {768, 0x4ABBFB3Eu},  {769, 0x6B1B8224u},  {1023, 0xB76CEE53u},
      {1024, 0xE4C6C9B3u}, {1025, 0x06ED08E2u}, {1279, 0x02FC7671u},
  };
  for (const auto& w : words) {
    EXPECT_EQ(vknown::Hex(vcrypt::kCryptTable.words[w.index]), vknown::Hex(w.word))
        << "crypt table word " << w.index << ": " << kGenerator;
  }
}

// Name hashes of every type. The empty name gives the start value of A; a
// name of one byte depends on the start values of A and B and the table; a
// longer one on P and Q too. Case of a-z does not count, a forward slash is
// not a backslash, and a byte above 127 is not folded.
struct NameHashes {
  const char* name;
  uint32_t hash[4];  // types 0 (slot), 1 (nameHashA), 2 (nameHashB), 3 (key)
};
constexpr NameHashes kNameHashes[] = {
    {"", {0x78B546A2u, 0x78B546A2u, 0x78B546A2u, 0x78B546A2u}},
    {"A", {0xF7370A77u, 0xA9FA7EA2u, 0x220C2E91u, 0x3523ECF4u}},
    {"(contents)", {0xECE345A9u, 0xC51602ACu, 0x24D26CF6u, 0xEDBD958Eu}},
    {"(signature)", {0x9F0C531Au, 0x3B89FA43u, 0x4E517FCFu, 0x5F6D165Fu}},
    {"[index list]", {0x3F92FC47u, 0xFA7D9190u, 0xECA090D7u, 0xD9B031E1u}},
    {"[sector list]", {0xB50876ECu, 0x08556143u, 0xB0FFEF7Du, 0x3E682E54u}},
    {"data\\level.bin", {0xCC5C2245u, 0xE0AF3795u, 0xC115B7F4u, 0x4AC2E515u}},
    {"DATA\\LEVEL.BIN", {0xCC5C2245u, 0xE0AF3795u, 0xC115B7F4u, 0x4AC2E515u}},
    {"data/level.bin", {0x0AED391Au, 0x7B5E8C81u, 0xDDEF7E8Au, 0x69A76441u}},
    {"Prepatch.lst", {0xEA0AA176u, 0x62832CC8u, 0x6F5DDD7Cu, 0xE9C83D26u}},
    {"caf\xE9", {0x18F19558u, 0xFC862D3Au, 0xD70AF2C8u, 0xBE2DCDECu}},
};

const char* HashSuspects(const char* name) {
  if (name[0] == '\0') return "crypt.h kHashStartA changed";
  if (name[1] == '\0') {
    return "crypt.h kHashStartA or kHashStartB changed, or the crypt table (see CryptTableWords)";
  }
  return "crypt.h kHashMultiplier (P) or kHashIncrement (Q) changed (or a start value or the "
         "crypt table: see the shorter names and CryptTableWords), or the byte folding of "
         "format.h FoldNameByte";
}

TEST(KnownAnswers, NameHashOfEveryType) {
  for (const NameHashes& c : kNameHashes) {
    for (uint32_t type = 0; type < 4; ++type) {
      EXPECT_EQ(vknown::Hex(HashName(c.name, type)), vknown::Hex(c.hash[type]))
          << "name hash type " << type << " of \"" << c.name << "\": " << HashSuspects(c.name);
    }
  }
  EXPECT_EQ(vknown::Hex(HashName(nullptr, 1)), "0x78B546A2") << "a null name hashes as the empty one";
}

TEST(KnownAnswers, TableAndFileKeys) {
  EXPECT_EQ(vknown::Hex(HashTableKey()), "0xD9B031E1")
      << "the hash table's key: format.h kHashTableKeyName or the name hash of type 3 changed";
  EXPECT_EQ(vknown::Hex(BlockTableKey()), "0x3E682E54")
      << "the block table's key: format.h kBlockTableKeyName or the name hash of type 3 changed";
  // The key of "data\level.bin" comes from its base name; with the fixed key
  // at archive offset 32 and 2600 bytes, (key + 32) ^ 2600.
  EXPECT_EQ(vknown::Hex(FileKey("data\\level.bin", 0, 32, 2600)), "0x76BC53A3")
      << "file key: BaseName or the name hash of type 3 changed";
  EXPECT_EQ(vknown::Hex(FileKey("data\\level.bin", vformat::BLOCK_FIX_KEY, 32, 2600)), "0x76BC59EB")
      << "fixed file key: FileKey's (key + offset) ^ size or format.h BLOCK_FIX_KEY changed";
  EXPECT_EQ(vknown::Hex(vformat::SectorKey(0x76BC59EBu, 2)), "0x76BC59ED") << "sector key: file key + sector";
  EXPECT_EQ(vknown::Hex(vformat::SectorTableKey(0x76BC59EBu)), "0x76BC59EA")
      << "sector offset table key: file key - 1";
}

constexpr const char* kCipherFirstWord =
    "crypt.h kCipherStart changed (or the cipher's sub-table: see CryptTableWords)";
constexpr const char* kCipherLaterWords =
    "the cipher's key step (crypt.h kCipherRightShift, kCipherLeftShift, kCipherKeyIncrement) "
    "or its accumulator step (kCipherMultiplier, kCipherIncrement) changed";

TEST(KnownAnswers, EncipheredBlocks) {
  const uint32_t plain[8] = {0x00000000u, 0x00000001u, 0x12345678u, 0xFFFFFFFFu,
                             0x80000000u, 0xDEADBEEFu, 0x0000FFFFu, 0x55AA55AAu};
  const struct {
    uint32_t key;
    uint32_t enciphered[8];
  } cases[] = {
      {0x01234567u,
       {0x8FD8FF0Fu, 0xD9B37385u, 0x11EB67A8u, 0x798DA241u, 0xAF114E79u, 0x665AA340u, 0xF0DDF5F2u,
        0x49A4D9EFu}},
      {0x00000000u,
       {0xBF769E47u, 0xA4E8A52Du, 0x832FD4A9u, 0x730C7F4Bu, 0x33A0F9A7u, 0x3CD047DAu, 0x32352AC5u,
        0xF511F07Cu}},
  };
  for (const auto& c : cases) {
    uint8_t bytes[32];
    for (uint32_t i = 0; i < 8; ++i) vformat::Store32(bytes + 4 * i, plain[i]);
    EncipherBlock(bytes, 32, c.key);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(vknown::Hex(vformat::Load32(bytes + 4 * i)), vknown::Hex(c.enciphered[i]))
          << "word " << i << " enciphered with key 0x" << std::hex << c.key << ": "
          << (i == 0 ? kCipherFirstWord : kCipherLaterWords);
    }
    for (uint32_t i = 0; i < 8; ++i) vformat::Store32(bytes + 4 * i, c.enciphered[i]);
    DecipherBlock(bytes, 32, c.key);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(vknown::Hex(vformat::Load32(bytes + 4 * i)), vknown::Hex(plain[i]))
          << "word " << i << " deciphered with key 0x" << std::hex << c.key << ": "
          << (i == 0 ? kCipherFirstWord : kCipherLaterWords);
    }
  }
}

// One sector of a committed archive: sector 2 (bytes 2048 to 2600) of
// "data\level.bin" in fixkey.vlm, enciphered with the sector key worked out
// above, against the same bytes stored plain in plain.vlm. Both files hold
// the file at archive offset 32.
TEST(KnownAnswers, EncipheredSectorOfACommittedArchive) {
  const std::vector<uint8_t> plain = vknown::KnownBytes("plain.vlm");
  const std::vector<uint8_t> enciphered = vknown::KnownBytes("fixkey.vlm");
  ASSERT_EQ(plain.size(), 5555u) << vknown::KnownPath("plain.vlm");
  ASSERT_EQ(enciphered.size(), 5555u) << vknown::KnownPath("fixkey.vlm");
  const size_t begin = 32 + 2048;
  const size_t end = 32 + 2600;
  std::vector<uint8_t> sector(enciphered.begin() + begin, enciphered.begin() + end);
  DecipherBlocks(sector.data(), static_cast<uint32_t>(sector.size()), 1, 0x76BC59EDu);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), plain.begin() + begin))
      << "a sector of fixkey.vlm does not decipher to its plain bytes with key 0x76BC59ED: "
      << kCipherFirstWord << ", or " << kCipherLaterWords;
  EncipherBlock(sector.data(), static_cast<uint32_t>(sector.size()), 0x76BC59EDu);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), enciphered.begin() + begin))
      << "enciphering gives other bytes than the committed sector: " << kCipherLaterWords;
}

}  // namespace
