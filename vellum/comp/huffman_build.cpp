// Making a Huffman tree (see huffman_tree.h): the initial tree of each weight
// table, and the empty record it is copied into.
//
// The initial tree depends on nothing but the table, so the build rules run
// at compile time, once per table, and a build at run time copies the result
// (a table of all 256 bytes has 515 nodes, whose build by the rules takes
// tens of thousands of steps: more than decoding a sector).
//
// Build rules, from table t:
//  1. For each byte value b from 0 to 255 whose weight w in table t is not 0,
//     append a leaf at the tail of the node list. If w is below the largest
//     weight placed so far, move it before the first node whose weight is at
//     least w (a lighter leaf goes before its equals); otherwise w becomes the
//     largest and the leaf stays at the tail (after its equals).
//  2. Put a leaf for the end code at the head, then one for the new-literal
//     code at the head; both weigh 1. The list begins with them.
//  3. Pair the nodes from the head: for p the first node and q its next, while
//     q exists, append a parent r of weight p + q at the tail with first child
//     p (so second child q). If r is below the largest weight so far, move it
//     before the first node after q whose weight is at least r's; otherwise r's
//     weight becomes the largest. Go on with p the node after q. The last p,
//     which has no next node, is the root.
#include "comp/huffman_tree.h"

namespace {

constexpr uint32_t kHeaviest = 0xFFFFFFFFu;

constexpr uint32_t NodeCount(uint32_t table) {
  uint32_t leaves = 2;
  for (uint32_t b = 0; b < 256; ++b) leaves += kHuffWeights.row[table][b] != 0 ? 1 : 0;
  return 2 * leaves - 1;
}

constexpr uint32_t TotalNodeCount() {
  uint32_t total = 0;
  for (uint32_t table = 0; table < kHuffTableCount; ++table) total += NodeCount(table);
  return total;
}
constexpr uint32_t kTotalNodes = TotalNodeCount();

// The nine initial trees, laid out as huffman_tree.h lays out nodes: table t
// has count[t] nodes, which go to the last count[t] slots, in order, from
// pool entry offset[t] on; parent and child hold slot numbers.
struct StartTrees {
  uint16_t offset[kHuffTableCount] = {};
  uint16_t count[kHuffTableCount] = {};
  uint32_t weight[kTotalNodes] = {};
  uint16_t parent[kTotalNodes] = {};
  uint16_t child[kTotalNodes] = {};
};

// The node list of the build rules, linked, with the nodes numbered in the
// order they are taken; kNone is "none".
constexpr uint16_t kNone = 0xFFFF;
struct BuildList {
  uint16_t prev[kHuffPoolSize] = {};
  uint16_t next[kHuffPoolSize] = {};
  uint16_t parent[kHuffPoolSize] = {};
  uint16_t child[kHuffPoolSize] = {};
  uint16_t symbol[kHuffPoolSize] = {};
  uint32_t weight[kHuffPoolSize] = {};
  uint16_t head = kNone;
  uint16_t tail = kNone;
  uint16_t taken = 0;

  constexpr uint16_t Take(uint16_t value, uint32_t w) {
    const uint16_t n = taken++;
    prev[n] = next[n] = parent[n] = child[n] = kNone;
    symbol[n] = value;
    weight[n] = w;
    return n;
  }
  // Puts n after `after`, or at the head when `after` is kNone.
  constexpr void LinkAfter(uint16_t after, uint16_t n) {
    prev[n] = after;
    next[n] = after != kNone ? next[after] : head;
    if (next[n] != kNone) prev[next[n]] = n; else tail = n;
    if (after != kNone) next[after] = n; else head = n;
  }
  constexpr void Unlink(uint16_t n) {
    if (prev[n] != kNone) next[prev[n]] = next[n]; else head = next[n];
    if (next[n] != kNone) prev[next[n]] = prev[n]; else tail = prev[n];
  }
  // Moves n (the tail) before the first node from `from` on whose weight is
  // at least its own. The search ends at n itself at the latest.
  constexpr void SinkBack(uint16_t from, uint16_t n) {
    uint16_t at = from;
    while (at != n && weight[at] < weight[n]) at = next[at];
    if (at == n) return;
    Unlink(n);
    LinkAfter(prev[at], n);
  }
};

constexpr void BuildInto(StartTrees& trees, uint32_t table, uint16_t offset) {
  BuildList list;
  uint32_t largest = 0;
  for (uint16_t value = 0; value < 256; ++value) {
    const uint32_t w = kHuffWeights.row[table][value];
    if (w == 0) continue;
    const uint16_t n = list.Take(value, w);
    list.LinkAfter(list.tail, n);
    if (w < largest) list.SinkBack(list.head, n); else largest = w;
  }
  list.LinkAfter(kNone, list.Take(kHuffEnd, 1));
  list.LinkAfter(kNone, list.Take(kHuffLiteral, 1));
  for (uint16_t p = list.head; p != kNone && list.next[p] != kNone;) {
    const uint16_t q = list.next[p];
    const uint16_t r = list.Take(0, list.weight[p] + list.weight[q]);
    list.LinkAfter(list.tail, r);
    list.child[r] = p;
    list.parent[p] = list.parent[q] = r;
    if (list.weight[r] < largest) list.SinkBack(list.next[q], r); else largest = list.weight[r];
    p = list.next[q];
  }

  // The list's tail, the root, goes to the last slot.
  uint16_t slotOf[kHuffPoolSize] = {};
  uint16_t slot = static_cast<uint16_t>(kHuffPoolSize - list.taken);
  for (uint16_t n = list.head; n != kNone; n = list.next[n]) slotOf[n] = slot++;
  const uint16_t first = static_cast<uint16_t>(kHuffPoolSize - list.taken);
  for (uint16_t n = 0; n < list.taken; ++n) {
    const uint32_t at = offset + (slotOf[n] - first);
    trees.weight[at] = list.weight[n];
    trees.parent[at] = list.parent[n] == kNone ? kHuffNowhere : slotOf[list.parent[n]];
    trees.child[at] = list.child[n] == kNone ? static_cast<uint16_t>(kHuffLeafBit | list.symbol[n]) : slotOf[list.child[n]];
  }
  trees.offset[table] = offset;
  trees.count[table] = list.taken;
}

constexpr StartTrees MakeStartTrees() {
  StartTrees trees;
  uint16_t offset = 0;
  for (uint32_t table = 0; table < kHuffTableCount; ++table) {
    BuildInto(trees, table, offset);
    offset = static_cast<uint16_t>(offset + trees.count[table]);
  }
  return trees;
}

constexpr StartTrees kStartTrees = MakeStartTrees();
static_assert(kStartTrees.count[0] == 7 && kStartTrees.count[1] == kHuffPoolSize, "initial trees");

// Forgets every node, symbol, path and code.
void Clear(HuffTree* tree) {
  tree->first = kHuffAbove;
  for (uint16_t& slot : tree->leaf) slot = kHuffNoLeaf;
  for (HuffPath& path : tree->paths) path.taken = kHuffPathStale;
  for (uint32_t& entry : tree->codes) entry = 0;
  tree->coded = 0;
}

}  // namespace

void HuffInit(HuffTree* tree) {
  tree->adaptive = 0;
  tree->version = 1;
  for (uint32_t s = kHuffAbove; s < kHuffSlotCount; ++s) {
    tree->weight[s] = kHeaviest;
    tree->parent[s] = kHuffNowhere;
    tree->child[s] = kHuffLeafBit;
  }
  for (uint32_t level = 0; level < kHuffPathMax; ++level) tree->weight[kHuffPad(level)] = 0;
  Clear(tree);
}

bool HuffBuild(HuffTree* tree, uint32_t table) {
  if (tree->first != kHuffAbove) Clear(tree);
  tree->adaptive = table == 0 ? 1 : 0;
  if (table >= kHuffTableCount) return false;
  const uint32_t count = kStartTrees.count[table];
  const uint32_t from = kStartTrees.offset[table];
  const uint32_t first = kHuffPoolSize - count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = first + i;
    const uint16_t child = kStartTrees.child[from + i];
    tree->weight[s] = kStartTrees.weight[from + i];
    tree->parent[s] = kStartTrees.parent[from + i];
    tree->child[s] = child;
    if (child & kHuffLeafBit) tree->leaf[child & kHuffSymbolMask] = static_cast<uint16_t>(s);
  }
  tree->first = first;
  tree->version = 1;
  return true;
}
