// Changing the Huffman tree: increments and new literals (see
// huffman_tree.h). Every change keeps the symbols' paths and the code table
// true: a swap marks stale the paths under the two slots it changes and
// clears the code entries whose walk passes them.
#include "comp/huffman_tree.h"

namespace {

// Points the children of the contents now in slot s (or the symbol table, for
// a leaf) back at s.
inline void Adopt(HuffTree* tree, uint32_t s) {
  const uint16_t c = tree->child[s];
  if (c & kHuffLeafBit) {
    tree->leaf[c & kHuffSymbolMask] = static_cast<uint16_t>(s);
  } else {
    tree->parent[c] = tree->parent[c + 1] = static_cast<uint16_t>(s);
  }
}

// Clears the code table entries whose walk from the root passes slot s, whose
// contents change. The way to s from the root is its code, which a swap does
// not change. A slot deeper than the table is passed by no entry: a long
// code's entry keeps the slot it reached at the table's depth and walks on
// from whatever that slot then holds.
void ForgetCodes(HuffTree* tree, uint32_t s) {
  if (!tree->coded) return;
  uint32_t code = 0;
  uint32_t depth = 0;
  for (uint32_t t = s; t != kHuffRoot;) {
    if (depth == kHuffCodeBits) return;
    const uint32_t p = tree->parent[t];
    code = (code << 1) | (t != tree->child[p] ? 1u : 0u);
    ++depth;
    t = p;
  }
  for (uint32_t high = 0; high < (1u << (kHuffCodeBits - depth)); ++high) tree->codes[code | (high << depth)] = 0;
}

// Marks stale the paths of the leaves under slot s, whose ways up pass it.
// The bound on the nodes visited only matters should the weights ever wrap
// (after some 2^32 increments), when the tree loses its order.
void ForgetPaths(HuffTree* tree, uint32_t s) {
  uint16_t pending[kHuffPoolSize + 1];
  uint32_t count = 0;
  pending[count++] = static_cast<uint16_t>(s);
  for (uint32_t visited = 0; count > 0 && visited < kHuffPoolSize; ++visited) {
    const uint16_t c = tree->child[pending[--count]];
    if (c & kHuffLeafBit) {
      tree->paths[c & kHuffSymbolMask].taken = kHuffPathStale;
    } else {
      pending[count++] = c;
      pending[count++] = static_cast<uint16_t>(c + 1);
    }
  }
}

// Slot s has just been raised to `weight`, more than its next node weighs:
// it changes places with the last node after it that weighs less, y. The
// contents of the two slots are exchanged, so the node and y exchange
// parents; the slot that now holds the node is returned. The root outweighs
// every other node and is never y; should the weights ever wrap, it still
// stays where it is.
uint32_t Pass(HuffTree* tree, uint32_t s, uint32_t weight) {
  uint32_t j = s;
  while (j + 1 < kHuffRoot && tree->weight[j + 1] < weight) ++j;
  if (j == s) return s;
  tree->weight[s] = tree->weight[j];
  tree->weight[j] = weight;
  const uint16_t c = tree->child[s];
  tree->child[s] = tree->child[j];
  tree->child[j] = c;
  Adopt(tree, s);
  Adopt(tree, j);
  ++tree->version;
  ForgetPaths(tree, s);
  ForgetPaths(tree, j);
  ForgetCodes(tree, s);
  ForgetCodes(tree, j);
  return j;
}

}  // namespace

void HuffTakePath(HuffTree* tree, uint32_t symbol) {
  HuffPath& path = tree->paths[symbol];
  uint32_t s = tree->leaf[symbol];
  for (uint32_t level = 0; level < kHuffPathMax; ++level) {
    path.slot[level] = s < kHuffRoot ? static_cast<uint16_t>(s) : kHuffPad(level);
    if (s < kHuffRoot) s = tree->parent[s];
  }
  path.above = static_cast<uint16_t>(s);
  path.taken = kHuffPathTaken;
}

void HuffClimb(HuffTree* tree, uint32_t s) {
  // A node's parent stands after it in the list, so the climb ends at the
  // root; the bound keeps it finite should the weights ever wrap.
  for (uint32_t steps = 0; s <= kHuffRoot && steps < kHuffPoolSize; ++steps) {
    const uint32_t weight = ++tree->weight[s];
    if (tree->weight[s + 1] < weight) s = Pass(tree, s, weight);
    s = tree->parent[s];
  }
}

void HuffPassAndClimb(HuffTree* tree, uint32_t s, uint32_t weight) {
  HuffClimb(tree, tree->parent[Pass(tree, s, weight)]);
}

bool HuffInsertLiteral(HuffTree* tree, uint32_t value) {
  if (value >= 256 || tree->leaf[value] != kHuffNoLeaf || tree->first > kHuffRoot || tree->first < 2) return false;
  const uint32_t p = tree->first;  // a leaf of the least weight
  const uint32_t q = p - 1;
  const uint32_t r = p - 2;
  // q: a copy of p, its second child; r: the new leaf of weight 0, its first.
  ForgetCodes(tree, p);
  tree->weight[q] = tree->weight[p];
  tree->child[q] = tree->child[p];
  tree->parent[q] = static_cast<uint16_t>(p);
  Adopt(tree, q);
  ForgetPaths(tree, q);
  tree->weight[r] = 0;
  tree->child[r] = static_cast<uint16_t>(kHuffLeafBit | value);
  tree->parent[r] = static_cast<uint16_t>(p);
  Adopt(tree, r);
  tree->child[p] = static_cast<uint16_t>(r);
  tree->first = r;
  HuffIncrement(tree, value);
  return true;
}
