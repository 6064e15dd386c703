// Building and adapting the Huffman tree (see huffman_tree.h).
#include "comp/huffman_tree.h"

namespace {

constexpr uint32_t kHeaviest = 0xFFFFFFFFu;
constexpr uint16_t kSymbolMask = 0x01FF;

// The build runs on a linked node list, which its insertions in the middle
// need, and then lays the list out in slots. Nodes are numbered in the order
// they are taken; 0xFFFF is "none".
constexpr uint16_t kNone = 0xFFFF;
struct BuildNode {
  uint16_t prev, next;
  uint16_t parent, child;
  uint16_t symbol;
  uint32_t weight;
};
struct BuildList {
  BuildNode node[kHuffPoolSize];
  uint16_t head = kNone, tail = kNone;
  uint16_t taken = 0;

  // Puts node n after `after`, or at the head when `after` is kNone.
  void LinkAfter(uint16_t after, uint16_t n) {
    BuildNode& x = node[n];
    x.prev = after;
    x.next = after != kNone ? node[after].next : head;
    if (x.next != kNone) node[x.next].prev = n; else tail = n;
    if (after != kNone) node[after].next = n; else head = n;
  }
  void Unlink(uint16_t n) {
    BuildNode& x = node[n];
    if (x.prev != kNone) node[x.prev].next = x.next; else head = x.next;
    if (x.next != kNone) node[x.next].prev = x.prev; else tail = x.prev;
  }
  uint16_t Take(uint16_t symbol, uint32_t weight) {
    const uint16_t n = taken++;
    node[n] = BuildNode{kNone, kNone, kNone, kNone, symbol, weight};
    return n;
  }
  // Moves n (the tail) before the first node from `from` on whose weight is
  // at least its own. The search ends at n itself at the latest.
  void SinkBack(uint16_t from, uint16_t n) {
    uint16_t at = from;
    while (at != n && node[at].weight < node[n].weight) at = node[at].next;
    if (at == n) return;
    Unlink(n);
    LinkAfter(node[at].prev, n);
  }
};

// Points the children of the contents now in slot s (or the symbol table, for
// a leaf) back at s.
inline void Adopt(HuffTree* tree, uint32_t s) {
  const uint16_t c = tree->child[s];
  if (c & kHuffLeafBit) {
    tree->leaf[c & kSymbolMask] = static_cast<uint16_t>(s);
  } else {
    tree->parent[c] = tree->parent[c + 1] = static_cast<uint16_t>(s);
  }
}

// Clears the code table entries whose walk from the root passes slot s, whose
// contents are about to change or have changed. Its code is the way to it
// from the root, which a swap does not change; a slot deeper than the table
// is passed by no entry (a long code's entry keeps the slot it reached at the
// table's depth and walks on from whatever that slot then holds).
void ForgetCodes(HuffTree* tree, uint32_t s) {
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

// Marks stale the paths of the leaves under slot s, whose ways up run
// through it.
void ForgetPaths(HuffTree* tree, uint32_t s) {
  uint16_t pending[kHuffPoolSize + 1];
  uint32_t count = 0;
  pending[count++] = static_cast<uint16_t>(s);
  for (uint32_t visited = 0; count > 0 && visited < kHuffPoolSize; ++visited) {
    const uint16_t c = tree->child[pending[--count]];
    if (c & kHuffLeafBit) {
      tree->paths[c & kSymbolMask].taken = 0;
    } else {
      pending[count++] = c;
      pending[count++] = static_cast<uint16_t>(c + 1);
    }
  }
}

// Slot s has just been raised to `weight`, more than its next node weighs:
// it changes places with the last node after it that weighs less, y. The
// contents of the two slots are exchanged (so the node and y exchange
// parents) and the slot that now holds the node is returned.
uint32_t Pass(HuffTree* tree, uint32_t s, uint32_t weight) {
  uint32_t j = s + 1;
  while (tree->weight[j + 1] < weight) ++j;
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

void HuffInit(HuffTree* tree) {
  tree->adaptive = 0;
  tree->version = 1;
  tree->first = kHuffAbove;
  for (uint16_t& slot : tree->leaf) slot = kHuffNoLeaf;
  for (uint32_t& entry : tree->codes) entry = 0;
  for (uint32_t s = kHuffAbove; s < kHuffSlotCount; ++s) {
    tree->weight[s] = kHeaviest;
    tree->parent[s] = kHuffNowhere;
    tree->child[s] = kHuffLeafBit;
  }
  for (uint32_t level = 0; level < kHuffPathMax; ++level) tree->weight[kHuffPad(level)] = 0;
}

bool HuffBuild(HuffTree* tree, uint32_t table) {
  // The tree is emptied first: no leaves, no codes.
  for (uint16_t& slot : tree->leaf) slot = kHuffNoLeaf;
  for (uint32_t& entry : tree->codes) entry = 0;
  for (HuffPath& path : tree->paths) path.taken = 0;
  tree->first = kHuffAbove;
  tree->adaptive = table == 0 ? 1 : 0;
  if (table >= kHuffTableCount) return false;

  BuildList list;
  // Leaves in byte order: one no lighter than all before stays at the tail
  // (after its equals), a lighter one goes before its equals.
  uint32_t largest = 0;
  for (uint16_t value = 0; value < 256; ++value) {
    const uint32_t weight = kHuffWeights.row[table][value];
    if (weight == 0) continue;
    const uint16_t n = list.Take(value, weight);
    list.LinkAfter(list.tail, n);
    if (weight < largest) list.SinkBack(list.head, n); else largest = weight;
  }
  list.LinkAfter(kNone, list.Take(kHuffEnd, 1));
  list.LinkAfter(kNone, list.Take(kHuffLiteral, 1));

  // Pair the nodes from the head; each parent goes to the tail, or back to
  // its weight's place when lighter than the heaviest placed so far.
  for (uint16_t p = list.head; p != kNone && list.node[p].next != kNone;) {
    const uint16_t q = list.node[p].next;
    const uint16_t r = list.Take(0, list.node[p].weight + list.node[q].weight);
    list.LinkAfter(list.tail, r);
    list.node[r].child = p;
    list.node[p].parent = list.node[q].parent = r;
    if (list.node[r].weight < largest) list.SinkBack(list.node[q].next, r); else largest = list.node[r].weight;
    p = list.node[q].next;
  }

  // Lay the list out so that its tail, the root, lands in the last slot.
  uint16_t slotOf[kHuffPoolSize];
  uint32_t s = kHuffPoolSize - list.taken;
  tree->first = s;
  for (uint16_t n = list.head; n != kNone; n = list.node[n].next) slotOf[n] = static_cast<uint16_t>(s++);
  for (uint16_t n = 0; n < list.taken; ++n) {
    const BuildNode& node = list.node[n];
    const uint16_t at = slotOf[n];
    tree->weight[at] = node.weight;
    tree->parent[at] = node.parent == kNone ? kHuffNowhere : slotOf[node.parent];
    if (node.child == kNone) {
      tree->child[at] = static_cast<uint16_t>(kHuffLeafBit | node.symbol);
      tree->leaf[node.symbol] = at;
    } else {
      tree->child[at] = slotOf[node.child];
    }
  }
  tree->version = 1;
  return true;
}

void HuffTakePath(HuffTree* tree, uint32_t symbol) {
  HuffPath& path = tree->paths[symbol];
  uint32_t s = tree->leaf[symbol];
  for (uint32_t level = 0; level < kHuffPathMax; ++level) {
    path.slot[level] = s < kHuffRoot ? static_cast<uint16_t>(s) : kHuffPad(level);
    if (s < kHuffRoot) s = tree->parent[s];
  }
  path.above = static_cast<uint16_t>(s);
  path.taken = 1;
}

void HuffClimb(HuffTree* tree, uint32_t s) {
  // A node's parent stands after it in the list, so the climb ends at the
  // root; the bound only keeps it finite should the weights ever wrap.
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
  tree->weight[r] = 0;
  tree->child[r] = static_cast<uint16_t>(kHuffLeafBit | value);
  tree->parent[r] = static_cast<uint16_t>(p);
  Adopt(tree, r);
  tree->child[p] = static_cast<uint16_t>(r);
  tree->first = r;
  ForgetPaths(tree, q);
  HuffIncrement(tree, value);
  return true;
}
