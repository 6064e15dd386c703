// Building and adapting the Huffman tree (see huffman_tree.h).
#include "comp/huffman_tree.h"

namespace {

void Unlink(HuffTree* tree, HuffNode* node) {
  if (node->prev) node->prev->next = node->next; else tree->head = node->next;
  if (node->next) node->next->prev = node->prev; else tree->tail = node->prev;
  node->prev = node->next = nullptr;
}

// Puts `node` after `after`, or at the head when `after` is null.
void LinkAfter(HuffTree* tree, HuffNode* after, HuffNode* node) {
  node->prev = after;
  node->next = after ? after->next : tree->head;
  if (node->next) node->next->prev = node; else tree->tail = node;
  if (after) after->next = node; else tree->head = node;
}

void LinkBefore(HuffTree* tree, HuffNode* before, HuffNode* node) { LinkAfter(tree, before->prev, node); }

// A node from the free list, else the next unused pool node; null when the
// pool is used up. Parent and first child are cleared.
HuffNode* TakeNode(HuffTree* tree) {
  HuffNode* node = tree->freeList;
  if (node) {
    tree->freeList = node->next;
  } else {
    if (tree->handedOut == kHuffPoolSize) return nullptr;
    node = &tree->pool[tree->handedOut++];
  }
  node->prev = node->next = nullptr;
  node->parent = node->child = nullptr;
  return node;
}

// Moves `node` (the tail) before the first node from `from` on whose weight is
// at least its own. The search ends at the node itself at the latest.
void SinkBack(HuffTree* tree, HuffNode* from, HuffNode* node) {
  HuffNode* at = from;
  while (at != node && at->weight < node->weight) at = at->next;
  if (at == node) return;
  Unlink(tree, node);
  LinkBefore(tree, at, node);
}

// Exchanges the list places of a and b, a standing before b.
void SwapPlaces(HuffTree* tree, HuffNode* a, HuffNode* b) {
  if (a->next == b) {
    Unlink(tree, a);
    LinkAfter(tree, b, a);
    return;
  }
  HuffNode* beforeA = a->prev;
  HuffNode* beforeB = b->prev;
  Unlink(tree, a);
  Unlink(tree, b);
  LinkAfter(tree, beforeB, a);
  LinkAfter(tree, beforeA, b);
}

}  // namespace

void HuffInit(HuffTree* tree) {
  tree->adaptive = 0;
  tree->version = 1;
  tree->freeList = nullptr;
  tree->head = tree->tail = nullptr;
  tree->handedOut = 0;
  for (HuffNode*& leaf : tree->leaves) leaf = nullptr;
  for (HuffCacheEntry& entry : tree->cache) entry = HuffCacheEntry{0, 0, 0, nullptr};
  tree->shape = 1;
  for (HuffChain& chain : tree->chains) chain.shape = 0;
}

bool HuffBuild(HuffTree* tree, uint32_t table) {
  // Every node goes back to the free list; the symbol table is cleared.
  while (HuffNode* node = tree->head) {
    Unlink(tree, node);
    node->next = tree->freeList;
    tree->freeList = node;
  }
  for (HuffNode*& leaf : tree->leaves) leaf = nullptr;
  tree->adaptive = table == 0 ? 1 : 0;
  if (table >= kHuffTableCount) return false;

  // Leaves in byte order: one no lighter than all before stays at the tail
  // (after its equals), a lighter one goes before its equals.
  uint32_t largest = 0;
  for (uint32_t value = 0; value < 256; ++value) {
    const uint32_t weight = kHuffWeights.row[table][value];
    if (weight == 0) continue;
    HuffNode* node = TakeNode(tree);
    LinkAfter(tree, tree->tail, node);
    node->symbol = value;
    node->weight = weight;
    tree->leaves[value] = node;
    if (weight < largest) SinkBack(tree, tree->head, node); else largest = weight;
  }
  constexpr uint32_t kSpecials[2] = {kHuffEnd, kHuffLiteral};
  for (uint32_t symbol : kSpecials) {
    HuffNode* node = TakeNode(tree);
    LinkAfter(tree, nullptr, node);
    node->symbol = symbol;
    node->weight = 1;
    tree->leaves[symbol] = node;
  }

  // Pair the nodes from the head; each parent goes to the tail, or back to
  // its weight's place when lighter than the heaviest placed so far.
  for (HuffNode* p = tree->head; p != nullptr && p->next != nullptr;) {
    HuffNode* q = p->next;
    HuffNode* r = TakeNode(tree);
    LinkAfter(tree, tree->tail, r);
    r->symbol = 0;
    r->weight = p->weight + q->weight;
    r->child = p;
    p->parent = q->parent = r;
    if (r->weight < largest) SinkBack(tree, q->next, r); else largest = r->weight;
    p = q->next;
  }
  tree->version = 1;
  ++tree->shape;
  return true;
}

namespace {

// Step 3 of an increment: x, just raised to `weight`, passes the nodes after
// it that weigh less; it changes places with the last of them, y, and the
// two exchange parents. Returns x's new parent.
HuffNode* MoveUp(HuffTree* tree, HuffNode* x, uint32_t weight) {
  HuffNode* y = x->next;
  while (y->next != nullptr && y->next->weight < weight) y = y->next;
  HuffNode* px = x->parent;
  HuffNode* py = y->parent;
  const bool xWasFirst = px != nullptr && px->child == x;
  const bool yWasFirst = py != nullptr && py->child == y;
  SwapPlaces(tree, x, y);
  if (xWasFirst) px->child = y;
  if (yWasFirst) py->child = x;
  x->parent = py;
  y->parent = px;
  ++tree->version;
  ++tree->shape;
  return py;
}

bool Passes(const HuffNode* x, uint32_t weight) { return x->next != nullptr && x->next->weight < weight; }

// The increment by parent links from x on; records the leaf's chain when
// the whole path is walked without a move.
void IncrementFrom(HuffTree* tree, HuffNode* x, HuffChain* record) {
  uint32_t depth = 0;
  while (x != nullptr) {
    const uint32_t weight = ++x->weight;
    if (Passes(x, weight)) {
      record = nullptr;
      x = MoveUp(tree, x, weight);
      continue;
    }
    if (record != nullptr) {
      if (depth == kHuffChainMax) {
        record = nullptr;
      } else {
        record->nodes[depth++] = static_cast<uint16_t>(x - tree->pool);
      }
    }
    x = x->parent;
  }
  if (record != nullptr) {
    record->depth = depth;
    record->shape = tree->shape;
  }
}

}  // namespace

void HuffIncrement(HuffTree* tree, HuffNode* leaf) {
  HuffChain* chain = leaf->symbol < kHuffSymbols ? &tree->chains[leaf->symbol] : nullptr;
  if (chain != nullptr && chain->shape == tree->shape && tree->pool + chain->nodes[0] == leaf) {
    // The path is known: the levels do not wait on each other's parent link.
    for (uint32_t level = 0; level < chain->depth; ++level) {
      HuffNode* x = tree->pool + chain->nodes[level];
      const uint32_t weight = ++x->weight;
      if (Passes(x, weight)) {
        IncrementFrom(tree, MoveUp(tree, x, weight), nullptr);
        return;
      }
    }
    return;
  }
  IncrementFrom(tree, leaf, chain);
}

bool HuffInsertLiteral(HuffTree* tree, uint32_t value) {
  if (value >= 256 || tree->leaves[value] != nullptr || tree->head == nullptr) return false;
  HuffNode* q = TakeNode(tree);
  if (q == nullptr) return false;
  HuffNode* r = TakeNode(tree);
  if (r == nullptr) {
    q->next = tree->freeList;
    tree->freeList = q;
    return false;
  }
  HuffNode* p = tree->head;  // a leaf of the least weight
  LinkAfter(tree, nullptr, q);
  q->symbol = p->symbol;
  q->weight = p->weight;
  q->parent = p;
  tree->leaves[q->symbol] = q;
  LinkAfter(tree, nullptr, r);
  r->symbol = value;
  r->weight = 0;
  r->parent = p;
  tree->leaves[value] = r;
  p->child = r;
  ++tree->shape;  // p is internal now: chains through it are out of date
  HuffIncrement(tree, r);
  return true;
}
