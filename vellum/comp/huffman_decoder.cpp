// The Huffman decoder. Stream: 8 bits of table number, then symbol codes
// (huffman_tree.h) until the end code; a new-literal code is followed by the
// byte value in 8 plain bits. Bits are taken LSB first from each byte; a
// group of n bits read at once has its first bit in bit 0.
//
// Bounds: the bit reader never reads past the input (a code cut off by the
// end stops decoding with what was produced); the output is never written
// past the capacity; a table number above 8 is an empty stream; a new literal
// naming a byte already in the tree is damage and stops decoding, so the
// node pool cannot overflow.
#include "comp/comp.h"
#include "comp/huffman_tree.h"

namespace {

struct BitReader {
  const uint8_t* next;
  const uint8_t* end;
  uint32_t bits = 0;
  uint32_t count = 0;

  void Fill() {
    while (count <= 24 && next < end) {
      bits |= static_cast<uint32_t>(*next++) << count;
      count += 8;
    }
  }
  // The next n bits (n <= 24), missing ones as 0; Take() checks they exist.
  uint32_t Peek(uint32_t n) {
    if (count < n) Fill();
    return bits & ((1u << n) - 1);
  }
  bool Take(uint32_t n) {
    if (count < n) Fill();
    if (count < n) return false;
    bits >>= n;
    count -= n;
    return true;
  }
  bool Read(uint32_t n, uint32_t* value) {
    *value = Peek(n);
    return Take(n);
  }
};

// Walks from `node` down to a leaf, one bit per level. Returns the leaf, or
// null when the input ends first. `depth` counts the levels walked and
// `after7` gets the node reached after the 7th of them.
HuffNode* WalkDown(HuffNode* node, BitReader* in, uint32_t* depth, HuffNode** after7) {
  while (node->child != nullptr) {
    uint32_t bit;
    if (!in->Read(1, &bit)) return nullptr;
    node = bit ? node->child->next : node->child;
    if (++*depth == kHuffCacheBits) *after7 = node;
  }
  return node;
}

// The next symbol, or -1 when the input ends inside its code.
int32_t DecodeSymbol(HuffTree* tree, BitReader* in) {
  const uint32_t v = in->Peek(kHuffCacheBits);
  HuffCacheEntry& entry = tree->cache[v];
  if (entry.stamp == tree->version) {
    if (entry.length <= kHuffCacheBits) return in->Take(entry.length) ? static_cast<int32_t>(entry.symbol) : -1;
    if (!in->Take(kHuffCacheBits)) return -1;
    uint32_t depth = kHuffCacheBits;
    HuffNode* unused = nullptr;
    HuffNode* leaf = WalkDown(entry.node, in, &depth, &unused);
    return leaf ? static_cast<int32_t>(leaf->symbol) : -1;
  }
  uint32_t length = 0;
  HuffNode* after7 = nullptr;
  HuffNode* leaf = WalkDown(tree->tail, in, &length, &after7);
  if (leaf == nullptr) return -1;
  if (length > kHuffCacheBits) {
    entry = HuffCacheEntry{tree->version, length, 0, after7};
  } else {
    const uint32_t low = v & ((1u << length) - 1);
    for (uint32_t high = 0; high < (1u << (kHuffCacheBits - length)); ++high)
      tree->cache[low | (high << length)] = HuffCacheEntry{tree->version, length, leaf->symbol, nullptr};
  }
  return static_cast<int32_t>(leaf->symbol);
}

}  // namespace

void DecompressHuffman(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  const uint32_t capacity = *size;
  *size = 0;
  if (capacity == 0 || output == nullptr || input == nullptr) return;

  BitReader in{input, input + inputLength};
  uint32_t table;
  if (!in.Read(8, &table)) return;
  HuffTree tree;
  HuffInit(&tree);
  if (!HuffBuild(&tree, table)) return;

  uint32_t produced = 0;
  for (;;) {
    int32_t symbol = DecodeSymbol(&tree, &in);
    if (symbol < 0) break;
    if (static_cast<uint32_t>(symbol) == kHuffLiteral) {
      uint32_t value;
      if (!in.Read(8, &value) || !HuffInsertLiteral(&tree, value)) break;
      if (!tree.adaptive) HuffIncrement(&tree, tree.leaves[value]);
      symbol = static_cast<int32_t>(value);
    }
    if (static_cast<uint32_t>(symbol) == kHuffEnd) break;
    output[produced++] = static_cast<uint8_t>(symbol);
    if (produced == capacity) break;
    if (tree.adaptive) HuffIncrement(&tree, tree.leaves[symbol]);
  }
  *size = produced;
}
