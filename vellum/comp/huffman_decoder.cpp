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

// Bits from the input, LSB first, in a 64-bit buffer that holds `count` of
// them in its low bits (the bits above are 0, so a look past the end sees
// zeros). Filled a byte at a time, never past the input.
struct BitReader {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t bits = 0;
  uint32_t count = 0;

  // Tops the buffer up to at least 57 bits, or to the end of the input.
  void Fill() {
    while (count <= 56 && next < end) {
      bits |= static_cast<uint64_t>(*next++) << count;
      count += 8;
    }
  }
  // Makes sure of at least n bits (n <= 57) when the input has them.
  bool Have(uint32_t n) {
    if (count < n) Fill();
    return count >= n;
  }
  void Skip(uint32_t n) {
    bits >>= n;
    count -= n;
  }
};

// Walks from `node` down to a leaf, one bit per level. Returns the leaf, or
// null when the input ends first. `depth` counts the levels walked and
// `after7` gets the node reached after the 7th of them.
inline HuffNode* WalkDown(HuffNode* node, BitReader* in, uint32_t* depth, HuffNode** after7) {
  while (node->child != nullptr) {
    if (in->count == 0) {
      in->Fill();
      if (in->count == 0) return nullptr;
    }
    const uint64_t bit = in->bits & 1;
    in->Skip(1);
    node = bit != 0 ? node->child->next : node->child;
    if (++*depth == kHuffCacheBits) *after7 = node;
  }
  return node;
}

// The next symbol, or -1 when the input ends inside its code. The cache
// entry of the next 7 bits (zeros past the end) gives a short code's symbol
// at once, or the node reached after a long code's first 7 bits; a stale
// entry means a walk from the root, which refreshes the cache.
inline int32_t DecodeSymbol(HuffTree* tree, BitReader* in) {
  if (in->count < kHuffCacheBits) in->Fill();
  const uint32_t v = static_cast<uint32_t>(in->bits) & (kHuffCacheSize - 1);
  HuffCacheEntry& entry = tree->cache[v];
  if (entry.stamp == tree->version) {
    if (entry.length <= kHuffCacheBits) {
      if (in->count < entry.length) return -1;
      in->Skip(entry.length);
      return static_cast<int32_t>(entry.symbol);
    }
    if (in->count < kHuffCacheBits) return -1;
    in->Skip(kHuffCacheBits);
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
  if (!in.Have(8)) return;
  const uint32_t table = static_cast<uint32_t>(in.bits & 0xFF);
  in.Skip(8);
  HuffTree tree;
  HuffInit(&tree);
  if (!HuffBuild(&tree, table)) return;

  uint32_t produced = 0;
  for (;;) {
    int32_t symbol = DecodeSymbol(&tree, &in);
    if (symbol < 0) break;
    if (static_cast<uint32_t>(symbol) == kHuffLiteral) {
      if (!in.Have(8)) break;
      const uint32_t value = static_cast<uint32_t>(in.bits & 0xFF);
      in.Skip(8);
      if (!HuffInsertLiteral(&tree, value)) break;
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
