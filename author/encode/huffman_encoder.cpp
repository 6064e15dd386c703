// The Huffman encoder: runs the decoder's tree (comp/huffman_tree.h) over the
// data and writes each symbol's path from the root.
#include "comp/huffman_tree.h"
#include "encode.h"

namespace vencode {
namespace {

// Symbols' codes as the stream takes them (the bit nearest the root in bit
// 0), kept while the tree marks the symbol's path coded: no swap has been
// made under it since, so its way to the root is the same.
struct CodeCache {
  uint32_t bits[kHuffSymbols];
  uint32_t length[kHuffSymbols];
};

// Writes the code of the symbol's leaf: its path from the root, root first,
// in as few calls as its length allows. Walking up gives the path leaf first;
// shifting each bit in at the bottom of a word leaves the bit nearest the
// root in bit 0, which is the order the stream takes (first bit in bit 0).
// Paths longer than a word fill whole words from the leaf up, written last,
// and are not kept. No path is longer than the tree has nodes (the bound only
// matters should the weights ever wrap, when the tree loses its order).
void PutCode(BitWriter& bits, HuffTree& tree, CodeCache& cache, uint32_t symbol) {
  HuffPath& path = tree.paths[symbol];
  if (path.taken == kHuffPathCoded) {
    bits.Put(cache.bits[symbol], cache.length[symbol]);
    return;
  }
  uint32_t deeper[kHuffPoolSize / 32 + 1];
  uint32_t full = 0;
  uint32_t word = 0;
  uint32_t used = 0;
  uint32_t length = 0;
  for (uint32_t s = tree.leaf[symbol]; s != kHuffRoot && length < kHuffPoolSize; s = tree.parent[s], ++length) {
    if (used == 32) {
      deeper[full++] = word;
      word = 0;
      used = 0;
    }
    word = (word << 1) | (tree.child[tree.parent[s]] == s ? 0u : 1u);
    ++used;
  }
  bits.Put(word, used);
  while (full > 0) bits.Put(deeper[--full], 32);
  if (length > 32) return;
  if (path.taken == kHuffPathStale) HuffTakePath(&tree, symbol);
  path.taken = kHuffPathCoded;
  cache.bits[symbol] = word;
  cache.length[symbol] = length;
}

}  // namespace

bool HuffmanEncode(const uint8_t* data, size_t size, uint32_t table, std::vector<uint8_t>& out) {
  if (table >= kHuffTableCount || (data == nullptr && size != 0)) return false;
  HuffTree tree;
  HuffInit(&tree);
  HuffBuild(&tree, table);
  CodeCache cache;
  BitWriter bits(out);
  bits.Put(table, 8);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t value = data[i];
    if (tree.leaf[value] != kHuffNoLeaf) {
      PutCode(bits, tree, cache, value);
      if (tree.adaptive) HuffIncrement(&tree, value);
      continue;
    }
    // A byte the tree lacks: the new-literal code, its 8 bits, and the same
    // two increments the decoder makes (one inside the insertion).
    PutCode(bits, tree, cache, kHuffLiteral);
    bits.Put(value, 8);
    HuffInsertLiteral(&tree, value);
    HuffIncrement(&tree, value);
  }
  PutCode(bits, tree, cache, kHuffEnd);
  bits.Finish();
  return true;
}

}  // namespace vencode
