// Quality of the crypt table and the name hash: the generator's full period
// in the bits the table keeps, distinct table words, no pair collision over
// a large set of realistic names, an even slot spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "file/crypt.h"
#include "file/format.h"

namespace {

// Names as a product ships them: folders, stems with and without numbers,
// extensions, mixed case. Distinct after folding a-z, since such names hash
// alike on purpose.
std::vector<std::string> RealisticNames(size_t count) {
  static const char* const kFolders[] = {"data",   "sound",  "gfx",    "maps",   "art\\ui",
                                         "music",  "video",  "text",   "Scripts", "fonts",
                                         "levels\\act1", "levels\\act2", "units", "spells",
                                         "local\\enu", "Interface\\Buttons"};
  static const char* const kStems[] = {"hero",  "orc",   "tree",   "sword", "button",
                                       "click", "intro", "ambient", "wall", "floor",
                                       "door",  "menu",  "font",   "castle", "river", "Cursor"};
  static const char* const kExtensions[] = {"txt", "wav", "bmp", "pcx", "smk",
                                            "dat", "lst", "ini", "tga", "cel"};
  std::mt19937 random(20261218);
  std::vector<std::string> names;
  std::unordered_set<std::string> folded;
  while (names.size() < count) {
    std::string name;
    const int depth = static_cast<int>(random() % 3);
    for (int i = 0; i < depth; ++i) {
      name += kFolders[random() % (sizeof kFolders / sizeof kFolders[0])];
      name += '\\';
    }
    name += kStems[random() % (sizeof kStems / sizeof kStems[0])];
    if (random() % 5 != 0) name += std::to_string(random() % 1000);
    if (random() % 4 == 0) name += "_" + std::to_string(random() % 64);
    name += '.';
    name += kExtensions[random() % (sizeof kExtensions / sizeof kExtensions[0])];
    if (random() % 3 == 0) {
      std::transform(name.begin(), name.end(), name.begin(), vformat::FoldNameChar);
    }
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), vformat::FoldNameChar);
    if (folded.insert(key).second) names.push_back(name);
  }
  return names;
}

uint32_t PowerMod(uint64_t base, uint32_t exponent, uint32_t modulus) {
  uint64_t result = 1;
  for (base %= modulus; exponent != 0; exponent >>= 1, base = base * base % modulus) {
    if ((exponent & 1) != 0) result = result * base % modulus;
  }
  return static_cast<uint32_t>(result);
}

std::vector<uint32_t> PrimeFactors(uint32_t n) {
  std::vector<uint32_t> factors;
  for (uint32_t d = 2; d * d <= n; ++d) {
    if (n % d != 0) continue;
    factors.push_back(d);
    while (n % d == 0) n /= d;
  }
  if (n > 1) factors.push_back(n);
  return factors;
}

TEST(NameHashQuality, TheLowSixteenBitsRunWithTheGeneratorsFullPeriod) {
  const uint32_t n = vcrypt::kGeneratorModulus;
  const uint32_t m = vcrypt::kGeneratorMultiplier;
  EXPECT_GT(n, 16u * 65536) << "well above the 16 bits kept";
  ASSERT_EQ(PrimeFactors(n), std::vector<uint32_t>{n}) << "N is prime";
  // M is a primitive root of N: the state's period is N - 1 from any start
  // but the fixed point, which the seed is not.
  const std::vector<uint32_t> orderFactors = PrimeFactors(n - 1);
  for (uint32_t q : orderFactors) EXPECT_NE(PowerMod(m, (n - 1) / q, n), 1u) << q;
  uint32_t x = vcrypt::kGeneratorSeed;
  auto next = [&] { return x = (x * m + vcrypt::kGeneratorIncrement) % n; };
  EXPECT_NE(next(), vcrypt::kGeneratorSeed);
  // Over one full period of states, the low 16 bits: their shortest period
  // divides N - 1, and for no prime q is it (N - 1) / q or a divisor of it.
  x = vcrypt::kGeneratorSeed;
  std::vector<uint16_t> low(n - 1);
  for (uint16_t& value : low) value = static_cast<uint16_t>(next() & 0xFFFFu);
  EXPECT_EQ(x, vcrypt::kGeneratorSeed) << "back at the seed after N - 1 steps";
  for (uint32_t q : orderFactors) {
    const size_t shift = (n - 1) / q;
    size_t k = 0;
    while (k < low.size() && low[k] == low[(k + shift) % low.size()]) ++k;
    EXPECT_LT(k, low.size()) << "the low 16 bits repeat after " << shift << " values";
  }
}

TEST(NameHashQuality, TableWordsAreDistinct) {
  std::set<uint32_t> words(vcrypt::kCryptTable.words,
                           vcrypt::kCryptTable.words + vcrypt::kTableWords);
  EXPECT_EQ(words.size(), vcrypt::kTableWords);
}

TEST(NameHashQuality, NoPairCollisionAndEvenSlotSpread) {
  const std::vector<std::string> names = RealisticNames(200000);
  std::unordered_set<uint64_t> pairs;
  std::vector<uint32_t> slots(65536, 0);
  for (const std::string& name : names) {
    const uint64_t pair = (static_cast<uint64_t>(HashName(name.c_str(), 1)) << 32) |
                          HashName(name.c_str(), 2);
    EXPECT_TRUE(pairs.insert(pair).second) << "pair collision at " << name;
    ++slots[HashName(name.c_str(), 0) & 0xFFFFu];
  }
  // Chi-square over 65,536 slots (65,535 degrees of freedom); its 1% upper
  // critical value by the normal approximation is df + 2.326 * sqrt(2 df).
  const double expected = static_cast<double>(names.size()) / slots.size();
  double chiSquare = 0;
  for (uint32_t observed : slots) {
    const double d = observed - expected;
    chiSquare += d * d / expected;
  }
  const double degrees = slots.size() - 1.0;
  EXPECT_LT(chiSquare, degrees + 2.326 * std::sqrt(2 * degrees));
}

TEST(NameHashQuality, LettersHashAlikeInEitherCase) {
  for (uint32_t type = 0; type < 4; ++type) {
    EXPECT_EQ(HashName("Data\\Hero.WAV", type), HashName("dATA\\hERO.wav", type));
    EXPECT_EQ(HashName("abcdefghijklmnopqrstuvwxyz", type),
              HashName("ABCDEFGHIJKLMNOPQRSTUVWXYZ", type));
  }
}

}  // namespace
