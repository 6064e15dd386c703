#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comp/comp.h"
#include "comp/huffman_tree.h"
#include "comp_corpus.h"
#include "encode.h"

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, uint32_t capacity) {
  std::vector<uint8_t> out(capacity + 1, 0xEE);
  uint32_t size = capacity;
  DecompressHuffman(out.data(), &size, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
  out.resize(size);
  return out;
}

// A leaf's code as the bits in reading order, root first.
std::string CodeOf(const HuffTree& tree, uint32_t symbol) {
  std::string code;
  for (uint32_t s = tree.leaf[symbol]; s != kHuffRoot; s = tree.parent[s])
    code.insert(code.begin(), tree.child[tree.parent[s]] == s ? '0' : '1');
  return code;
}

TEST(Huffman, TableZeroInitialCodes) {
  HuffTree tree;
  HuffInit(&tree);
  ASSERT_TRUE(HuffBuild(&tree, 0));
  EXPECT_EQ(CodeOf(tree, 0x00), "1");
  EXPECT_EQ(CodeOf(tree, 0xFF), "01");
  EXPECT_EQ(CodeOf(tree, kHuffLiteral), "000");
  EXPECT_EQ(CodeOf(tree, kHuffEnd), "001");
  EXPECT_EQ(tree.version, 1u);
}

TEST(Huffman, GivenStreamsBothWays) {
  struct Case {
    const char* label;
    std::vector<uint8_t> stream;
    std::string data;
  } cases[] = {
      {"empty", {0x00, 0x04}, ""},
      {"one zero byte", {0x00, 0x09}, std::string(1, '\0')},
      {"abc as new literals", {0x00, 0x08, 0x73, 0x31, 0x1a, 0x73}, "abc"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> decoded = Decode(c.stream, 100);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.data) << c.label;
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(vencode::HuffmanEncode(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), 0, encoded));
    EXPECT_EQ(encoded, c.stream) << c.label;
  }
}

TEST(Huffman, CapacityAndInputBounds) {
  std::vector<uint8_t> stream = {0x00, 0x08, 0x73, 0x31, 0x1a, 0x73};
  EXPECT_EQ(Decode(stream, 0).size(), 0u);
  EXPECT_EQ(Decode(stream, 2), comptest::Bytes("ab"));
  // Capacity 0 reads nothing: not even a null input is touched.
  uint32_t size = 0;
  uint8_t out[1];
  DecompressHuffman(out, &size, nullptr, 0);
  EXPECT_EQ(size, 0u);
  // Cut streams stop with what they produced, never reading on.
  std::vector<uint8_t> text = comptest::Text(2000);
  std::vector<uint8_t> full;
  vencode::HuffmanEncode(text.data(), text.size(), 2, full);
  for (size_t cut : {size_t{0}, size_t{1}, full.size() / 3, full.size() - 1}) {
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<uint8_t> decoded = Decode(part, 4000);
    ASSERT_LE(decoded.size(), text.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), text.begin())) << cut;
  }
}

TEST(Huffman, DamagedStreamsStaySafe) {
  // Table numbers above 8 are empty streams.
  for (uint8_t table : {9, 0x80, 0xFF}) EXPECT_TRUE(Decode({table, 0x00, 0xFF}, 10).empty());
  // Table 0: a new literal naming 0x00, already in the tree (code 000, then
  // eight zero bits), stops decoding.
  EXPECT_TRUE(Decode({0x00, 0x00, 0x00, 0x00}, 10).empty());
  // Table 1 holds every byte: any new literal is damage. A long run of them
  // would exhaust the node pool if it were obeyed.
  HuffTree tree;
  HuffInit(&tree);
  HuffBuild(&tree, 1);
  EXPECT_EQ(tree.first, 0u) << "every slot holds a node";
  EXPECT_FALSE(HuffInsertLiteral(&tree, 0x41));
  std::vector<uint8_t> stream(600, 0x00);
  stream[0] = 1;
  std::string literal = CodeOf(tree, kHuffLiteral);
  vencode::BitWriter bits(stream);
  stream.clear();
  bits.Put(1, 8);
  for (int i = 0; i < 300; ++i) {
    for (char c : literal) bits.Put(c == '1', 1);
    bits.Put(static_cast<uint32_t>(i), 8);
  }
  bits.Finish();
  EXPECT_TRUE(Decode(stream, 1000).empty());
}

TEST(Huffman, FixedTablesChangeOnlyForLeftOutBytes) {
  // Table 4 holds 0x00..0x0F: those never change the tree.
  HuffTree tree;
  HuffInit(&tree);
  HuffBuild(&tree, 4);
  std::string before = CodeOf(tree, 0x05);
  std::vector<uint8_t> small;
  for (int i = 0; i < 200; ++i) small.push_back(static_cast<uint8_t>(i % 16));
  std::vector<uint8_t> stream;
  vencode::HuffmanEncode(small.data(), small.size(), 4, stream);
  EXPECT_EQ(Decode(stream, 1000), small);
  // Nothing adapted: the stream is exactly the initial codes.
  size_t bitCount = 8 + CodeOf(tree, kHuffEnd).size();
  for (uint8_t b : small) bitCount += CodeOf(tree, b).size();
  EXPECT_EQ(stream.size(), (bitCount + 7) / 8);
  // A left-out byte changes the tree once, when it first occurs.
  std::vector<uint8_t> mixed = small;
  mixed.insert(mixed.begin() + 50, 0x99);
  mixed.insert(mixed.begin() + 120, 0x99);
  std::vector<uint8_t> stream2;
  vencode::HuffmanEncode(mixed.data(), mixed.size(), 4, stream2);
  EXPECT_EQ(Decode(stream2, 1000), mixed);
  HuffTree grown;
  HuffInit(&grown);
  HuffBuild(&grown, 4);
  ASSERT_TRUE(HuffInsertLiteral(&grown, 0x99));
  HuffIncrement(&grown, 0x99);
  EXPECT_GT(grown.version, 1u);
  EXPECT_EQ(CodeOf(tree, 0x05), before);
}

TEST(Huffman, EveryTableRoundTripsTheCorpus) {
  for (const auto& [name, data] : comptest::Corpus()) {
    for (uint32_t table = 0; table < kHuffTableCount; ++table) {
      std::vector<uint8_t> stream;
      ASSERT_TRUE(vencode::HuffmanEncode(data.data(), data.size(), table, stream));
      EXPECT_EQ(Decode(stream, static_cast<uint32_t>(data.size())), data) << name << " table " << table;
    }
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(vencode::HuffmanEncode(nullptr, 0, 9, out));
}

TEST(Huffman, GivenWeightTables) {
  const uint8_t table4[16] = {255, 251, 152, 154, 132, 133, 99, 100, 62, 62, 34, 34, 19, 19, 24, 23};
  for (int b = 0; b < 256; ++b) EXPECT_EQ(kHuffWeights.row[4][b], b < 16 ? table4[b] : 0) << b;
  const uint8_t table6[8] = {195, 203, 245, 65, 255, 123, 247, 33};
  const uint8_t table6Negative[8] = {191, 204, 242, 64, 253, 124, 247, 34};
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(kHuffWeights.row[6][b], table6[b]);
    EXPECT_EQ(kHuffWeights.row[6][0x40 + b], table6Negative[b]);
  }
  EXPECT_EQ(kHuffWeights.row[6][0x80], 122);
  EXPECT_EQ(kHuffWeights.row[6][0x81], 70);
  EXPECT_EQ(kHuffWeights.row[1][0], 84);
  EXPECT_EQ(kHuffWeights.row[2][0x20], 255);
  EXPECT_EQ(kHuffWeights.row[3][0], 255);
}

// Frequencies that grow like the Fibonacci numbers give a tree about as deep
// as it has symbols: here paths longer than those that increments keep
// (kHuffPathMax levels) and codes longer than the decoder's table.
TEST(Huffman, DeepTreesRoundTrip) {
  std::vector<uint8_t> data;
  uint64_t a = 1, b = 1;
  for (uint8_t value = 0; value < 26; ++value) {
    data.insert(data.end(), a, static_cast<uint8_t>(value * 9));
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  uint32_t x = 7;
  for (size_t i = data.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(data[i], data[(x >> 8) % (i + 1)]);
  }
  for (uint32_t table : {0u, 1u, 4u}) {
    std::vector<uint8_t> stream;
    ASSERT_TRUE(vencode::HuffmanEncode(data.data(), data.size(), table, stream));
    EXPECT_EQ(Decode(stream, static_cast<uint32_t>(data.size())), data) << "table " << table;
  }
}

// Weights are 32-bit counters and wrap after some 2^32 increments (an output
// of 4 GiB), when the node list loses its order. Nothing is promised about
// the codes then, but every operation must end and keep every slot number in
// the tree's arrays, with the root in its slot and internal.
TEST(Huffman, WrappedWeightsStayInBounds) {
  HuffTree tree;
  HuffInit(&tree);
  HuffBuild(&tree, 0);
  for (uint32_t s = tree.first; s <= kHuffRoot; ++s) tree.weight[s] += 0xFFFFFF00u;
  uint32_t x = 11;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t value = (x >> 16) % (i < 10000 ? 256 : 12);
    if (tree.leaf[value] == kHuffNoLeaf) {
      ASSERT_TRUE(HuffInsertLiteral(&tree, value));
    } else {
      HuffIncrement(&tree, value);
    }
  }
  ASSERT_FALSE(tree.child[kHuffRoot] & kHuffLeafBit);
  for (uint32_t s = tree.first; s <= kHuffRoot; ++s) {
    const uint16_t c = tree.child[s];
    if (c & kHuffLeafBit) {
      ASSERT_EQ(tree.leaf[c & kHuffSymbolMask], s);
    } else {
      ASSERT_GE(c, tree.first);
      ASSERT_LT(c + 1u, kHuffRoot);
    }
    ASSERT_TRUE(s == kHuffRoot ? tree.parent[s] == kHuffNowhere : tree.parent[s] <= kHuffRoot) << s;
  }
  ASSERT_GT(tree.version, 1u);
}

}  // namespace
