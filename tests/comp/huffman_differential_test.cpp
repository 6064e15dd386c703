// The library's Huffman decoder and encoder against the reference ones
// (huffman_reference.h), on many streams: whole, damaged, cut and made of
// random bytes, from every table, at capacities below, at and above what a
// stream holds. Both decoders must produce the same bytes and the same size,
// and neither may write past the capacity or read past the input (the input
// is a buffer of its exact size, which the sanitizer watches). Both encoders
// must write the same streams.
//
// VELLUM_HUFFMAN_ROUNDS (default 1) multiplies the number of streams, for a
// long run by hand.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comp/comp.h"
#include "comp/huffman_tree.h"
#include "comp_corpus.h"
#include "encode.h"
#include "huffman_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

uint32_t Rounds() {
  const char* text = getenv("VELLUM_HUFFMAN_ROUNDS");
  const long rounds = text != nullptr ? strtol(text, nullptr, 10) : 1;
  return rounds > 0 ? static_cast<uint32_t>(rounds) : 1;
}

// Data whose trees differ in shape and in how often they change: a few
// symbols, a skewed alphabet, the whole byte range, long runs, text, and
// weights kept tied so that increments keep moving nodes.
Bytes Sample(Random& random, size_t size) {
  Bytes out(size);
  switch (random.Below(7)) {
    case 0: {
      const uint32_t symbols = 1 + random.Below(6);
      const uint32_t base = random.Below(256);
      for (uint8_t& b : out) b = static_cast<uint8_t>(base + random.Below(symbols) * 37);
      break;
    }
    case 1:
      for (uint8_t& b : out) {
        uint32_t v = 0;
        while (v < 255 && random.Below(3) != 0) ++v;
        b = static_cast<uint8_t>(v * 7);
      }
      break;
    case 2:
      for (uint8_t& b : out) b = static_cast<uint8_t>(random.Next());
      break;
    case 3:
      for (size_t i = 0; i < size;) {
        const uint8_t value = static_cast<uint8_t>(random.Below(4) == 0 ? random.Next() : random.Below(8));
        for (size_t run = 1 + random.Below(40); run > 0 && i < size; --run) out[i++] = value;
      }
      break;
    case 4:
      out = comptest::Text(size);
      for (size_t i = random.Below(50); i < size; i += 1 + random.Below(200)) out[i] = static_cast<uint8_t>(random.Next());
      break;
    case 5: {  // counts that grow like the Fibonacci numbers: a deep tree
      size_t a = 1, b = 1, at = 0;
      for (uint32_t value = random.Below(256); at < size; value += 41) {
        for (size_t n = 0; n < a && at < size; ++n) out[at++] = static_cast<uint8_t>(value);
        const size_t c = a + b;
        a = b;
        b = c;
      }
      for (size_t i = size; i > 1; --i) std::swap(out[i - 1], out[random.Below(static_cast<uint32_t>(i))]);
      break;
    }
    default: {
      const uint32_t symbols = 2 + random.Below(60);
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i + random.Below(2)) % symbols);
      break;
    }
  }
  return out;
}

// Damage of one kind to a copy of `stream`.
Bytes Damage(Random& random, Bytes stream) {
  if (stream.empty()) return stream;
  switch (random.Below(5)) {
    case 0:  // flipped bits
      for (uint32_t n = 1 + random.Below(4); n > 0; --n) stream[random.Below(static_cast<uint32_t>(stream.size()))] ^= static_cast<uint8_t>(1u << random.Below(8));
      break;
    case 1:  // cut short
      stream.resize(random.Below(static_cast<uint32_t>(stream.size())));
      break;
    case 2: {  // a stretch of random bytes
      const uint32_t from = random.Below(static_cast<uint32_t>(stream.size()));
      for (uint32_t i = from; i < stream.size() && i < from + 1 + random.Below(16); ++i) stream[i] = static_cast<uint8_t>(random.Next());
      break;
    }
    case 3:  // another table number
      stream[0] = static_cast<uint8_t>(random.Below(4) == 0 ? random.Next() : random.Below(kHuffTableCount));
      break;
    default:  // bytes left out
      stream.erase(stream.begin() + random.Below(static_cast<uint32_t>(stream.size())));
      break;
  }
  return stream;
}

// Decodes `stream` (from a buffer of its exact size) with both decoders at
// `capacity` and expects the same result; out-of-capacity writes show as
// changed guard bytes.
void ExpectSameDecoding(const Bytes& stream, uint32_t capacity, const std::string& label) {
  std::unique_ptr<uint8_t[]> input(new uint8_t[std::max<size_t>(stream.size(), 1)]);
  std::copy(stream.begin(), stream.end(), input.get());
  constexpr uint32_t kGuard = 16;
  Bytes ours(capacity + kGuard, 0xA5), theirs(capacity + kGuard, 0xA5);
  uint32_t ourSize = capacity, theirSize = capacity;
  DecompressHuffman(ours.data(), &ourSize, input.get(), static_cast<uint32_t>(stream.size()));
  huffref::Decompress(theirs.data(), &theirSize, input.get(), static_cast<uint32_t>(stream.size()));
  ASSERT_EQ(ourSize, theirSize) << label;
  ASSERT_TRUE(ours == theirs) << label;
  for (uint32_t i = capacity; i < capacity + kGuard; ++i) ASSERT_EQ(ours[i], 0xA5) << label;
}

TEST(HuffmanAgainstReference, EncodersWriteTheSameStreams) {
  Random random{1};
  for (uint32_t round = 0; round < 40 * Rounds(); ++round) {
    const Bytes data = Sample(random, random.Below(round % 4 == 0 ? 20000 : 3000));
    for (uint32_t table = 0; table < kHuffTableCount; ++table) {
      Bytes ours, theirs;
      ASSERT_TRUE(vencode::HuffmanEncode(data.data(), data.size(), table, ours));
      ASSERT_TRUE(huffref::Encode(data.data(), data.size(), table, theirs));
      ASSERT_EQ(ours, theirs) << "round " << round << " table " << table;
    }
  }
}

TEST(HuffmanAgainstReference, WholeAndDamagedStreams) {
  Random random{2};
  for (uint32_t round = 0; round < 120 * Rounds(); ++round) {
    const Bytes data = Sample(random, random.Below(round % 8 == 0 ? 16000 : 2500));
    const uint32_t table = round % kHuffTableCount;
    Bytes stream;
    ASSERT_TRUE(vencode::HuffmanEncode(data.data(), data.size(), table, stream));
    const uint32_t size = static_cast<uint32_t>(data.size());
    const std::string label = "round " + std::to_string(round) + " table " + std::to_string(table);
    // Whole: at the size, with room to spare, and cut off by the capacity.
    ExpectSameDecoding(stream, size, label);
    ExpectSameDecoding(stream, size + 1 + random.Below(100), label + " roomy");
    ExpectSameDecoding(stream, random.Below(size + 1), label + " tight");
    for (uint32_t n = 0; n < 6; ++n) {
      const Bytes damaged = Damage(random, stream);
      ExpectSameDecoding(damaged, size + random.Below(size / 2 + 64), label + " damaged " + std::to_string(n));
    }
  }
}

TEST(HuffmanAgainstReference, RandomBytes) {
  Random random{3};
  for (uint32_t round = 0; round < 600 * Rounds(); ++round) {
    Bytes stream(random.Below(round % 10 == 0 ? 3000 : 300));
    for (uint8_t& b : stream) b = static_cast<uint8_t>(random.Next());
    if (!stream.empty() && random.Below(8) != 0) stream[0] = static_cast<uint8_t>(random.Below(kHuffTableCount));
    ExpectSameDecoding(stream, random.Below(8000), "round " + std::to_string(round));
  }
}

}  // namespace
