// The reference Huffman decoder and encoder (see huffman_reference.h). Each
// step follows the method's rules one to one; speed is not its business.
#include "huffman_reference.h"

#include "comp/huffman_tree.h"  // the weight tables and the symbol numbers only
#include "encode.h"             // the bit writer

namespace huffref {
namespace {

constexpr uint32_t kCacheBits = 7;
constexpr uint32_t kCacheSize = 1u << kCacheBits;

// The list runs from the lightest node to the heaviest, with the root at the tail. Siblings are
// neighbours in it, so `child->next` is the second child and no other pointer to it is kept; a
// change to the list must keep such pairs adjacent.
struct Node {
  Node* prev;    // node list (or free list: next only)
  Node* next;
  uint32_t symbol;
  uint32_t weight;
  Node* parent;  // null for the root
  Node* child;   // first child; null for a leaf
};

// Valid only while the stamp equals the tree's version. Up to 7 bits `symbol` is the answer; for a
// longer code `node` is where the walk goes on after 7 bits.
struct CacheEntry {
  uint32_t stamp;
  uint32_t length;
  uint32_t symbol;
  Node* node;
};

struct Tree {
  uint32_t adaptive;
  uint32_t version;
  Node pool[kHuffPoolSize];
  Node* freeList;
  Node* head;
  Node* tail;
  uint32_t handedOut;
  Node* leaves[kHuffSymbols];
  CacheEntry cache[kCacheSize];
};

void Unlink(Tree* tree, Node* node) {
  if (node->prev) node->prev->next = node->next; else tree->head = node->next;
  if (node->next) node->next->prev = node->prev; else tree->tail = node->prev;
  node->prev = node->next = nullptr;
}

void LinkAfter(Tree* tree, Node* after, Node* node) {
  node->prev = after;
  node->next = after ? after->next : tree->head;
  if (node->next) node->next->prev = node; else tree->tail = node;
  if (after) after->next = node; else tree->head = node;
}

void LinkBefore(Tree* tree, Node* before, Node* node) { LinkAfter(tree, before->prev, node); }

Node* TakeNode(Tree* tree) {
  Node* node = tree->freeList;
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

void SinkBack(Tree* tree, Node* from, Node* node) {
  Node* at = from;
  while (at != node && at->weight < node->weight) at = at->next;
  if (at == node) return;
  Unlink(tree, node);
  LinkBefore(tree, at, node);
}

void SwapPlaces(Tree* tree, Node* a, Node* b) {
  // Neighbours need their own case, because `beforeB` would be `a` itself, already unlinked. `a`
  // must come before `b` in the list.
  if (a->next == b) {
    Unlink(tree, a);
    LinkAfter(tree, b, a);
    return;
  }
  Node* beforeA = a->prev;
  Node* beforeB = b->prev;
  Unlink(tree, a);
  Unlink(tree, b);
  LinkAfter(tree, beforeB, a);
  LinkAfter(tree, beforeA, b);
}

void Init(Tree* tree) {
  tree->adaptive = 0;
  tree->version = 1;
  tree->freeList = nullptr;
  tree->head = tree->tail = nullptr;
  tree->handedOut = 0;
  for (Node*& leaf : tree->leaves) leaf = nullptr;
  for (CacheEntry& entry : tree->cache) entry = CacheEntry{0, 0, 0, nullptr};
}

bool Build(Tree* tree, uint32_t table) {
  while (Node* node = tree->head) {
    Unlink(tree, node);
    node->next = tree->freeList;
    tree->freeList = node;
  }
  for (Node*& leaf : tree->leaves) leaf = nullptr;
  tree->adaptive = table == 0 ? 1 : 0;
  if (table >= kHuffTableCount) return false;
  uint32_t largest = 0;
  for (uint32_t value = 0; value < 256; ++value) {
    const uint32_t weight = kHuffWeights.row[table][value];
    if (weight == 0) continue;
    Node* node = TakeNode(tree);
    LinkAfter(tree, tree->tail, node);
    node->symbol = value;
    node->weight = weight;
    tree->leaves[value] = node;
    // The order of ties decides the codes. Weights 5, 3, 3 end as third, second, first, for a
    // lighter node sinks in front of its equals; 5, 5 stay in order, since a weight equal to the
    // largest is left at the tail.
    if (weight < largest) SinkBack(tree, tree->head, node); else largest = weight;
  }
  // These go to the front without a search, as no listed weight is below 1. kHuffLiteral goes in
  // last and becomes the head, the leaf that the first InsertLiteral splits.
  for (uint32_t symbol : {kHuffEnd, kHuffLiteral}) {
    Node* node = TakeNode(tree);
    LinkAfter(tree, nullptr, node);
    node->symbol = symbol;
    node->weight = 1;
    tree->leaves[symbol] = node;
  }
  // Joins the two lightest nodes not yet joined until one is left, the root. With weights 1, 1, 3
  // the pair becomes a 2 placed before the 3, then 2 and 3 become 5, giving codes 00, 01 and 1.
  for (Node* p = tree->head; p != nullptr && p->next != nullptr;) {
    Node* q = p->next;
    Node* r = TakeNode(tree);
    LinkAfter(tree, tree->tail, r);
    r->symbol = 0;
    r->weight = p->weight + q->weight;
    r->child = p;
    p->parent = q->parent = r;
    if (r->weight < largest) SinkBack(tree, q->next, r); else largest = r->weight;
    p = q->next;
  }
  tree->version = 1;
  return true;
}

// Raises each weight from the leaf to the root and restores the order by swapping the node with
// the last lighter one behind it. In 2, 2, 2, 5, raising the first swaps it with the third: 2, 2,
// 3, 5.
void Increment(Tree* tree, Node* leaf) {
  for (Node* x = leaf; x != nullptr; x = x->parent) {
    const uint32_t weight = ++x->weight;
    Node* y = x;
    while (y->next != nullptr && y->next->weight < weight) y = y->next;
    if (y == x) continue;
    Node* px = x->parent;
    Node* py = y->parent;
    // Both flags are read before either child pointer changes. If x and y are siblings, px and py
    // are the same node, and a later test of y would see the pointer just written and undo it.
    const bool xWasFirst = px != nullptr && px->child == x;
    const bool yWasFirst = py != nullptr && py->child == y;
    SwapPlaces(tree, x, y);
    if (xWasFirst) px->child = y;
    if (yWasFirst) py->child = x;
    // The climb goes on from the new parent. y has the weight x had before the increment, so the
    // old parent's sum still holds and just the path from py upward gains one.
    x->parent = py;
    y->parent = px;
    ++tree->version;
  }
}

bool InsertLiteral(Tree* tree, uint32_t value) {
  if (value >= 256 || tree->leaves[value] != nullptr || tree->head == nullptr) return false;
  Node* q = TakeNode(tree);
  if (q == nullptr) return false;
  Node* r = TakeNode(tree);
  if (r == nullptr) {
    q->next = tree->freeList;
    tree->freeList = q;
    return false;
  }
  // The lightest leaf p becomes an inner node over r (bit 0, the new byte) and q (bit 1, the old
  // symbol). With r at weight 0, p's weight is still the sum of both until Increment counts the
  // new byte.
  Node* p = tree->head;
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
  Increment(tree, r);
  return true;
}

// Bits LSB first; a look at bits past the end sees zeros, a take of them fails.
struct BitReader {
  const uint8_t* next;
  const uint8_t* end;
  uint32_t bits = 0;
  uint32_t count = 0;

  void Fill() {
    // With more than 24 bits held, another byte would not fit in the 32-bit buffer.
    while (count <= 24 && next < end) {
      bits |= static_cast<uint32_t>(*next++) << count;
      count += 8;
    }
  }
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

Node* WalkDown(Node* node, BitReader* in, uint32_t* depth, Node** after7) {
  while (node->child != nullptr) {
    uint32_t bit;
    if (!in->Read(1, &bit)) return nullptr;
    node = bit ? node->child->next : node->child;
    if (++*depth == kCacheBits) *after7 = node;
  }
  return node;
}

int32_t DecodeSymbol(Tree* tree, BitReader* in) {
  const uint32_t v = in->Peek(kCacheBits);
  CacheEntry& entry = tree->cache[v];
  if (entry.stamp == tree->version) {
    // The peeked bits may include zeros from past the end; Take fails if the code needs more bits
    // than are left.
    if (entry.length <= kCacheBits) return in->Take(entry.length) ? static_cast<int32_t>(entry.symbol) : -1;
    if (!in->Take(kCacheBits)) return -1;
    uint32_t depth = kCacheBits;
    Node* unused = nullptr;
    Node* leaf = WalkDown(entry.node, in, &depth, &unused);
    return leaf ? static_cast<int32_t>(leaf->symbol) : -1;
  }
  uint32_t length = 0;
  Node* after7 = nullptr;
  Node* leaf = WalkDown(tree->tail, in, &length, &after7);
  if (leaf == nullptr) return -1;
  if (length > kCacheBits) {
    entry = CacheEntry{tree->version, length, 0, after7};
  } else {
    const uint32_t low = v & ((1u << length) - 1);
    // A short code fills each slot whose low bits match it: length 5 leaves 2 free bits, so 4
    // slots, 32 apart.
    for (uint32_t high = 0; high < (1u << (kCacheBits - length)); ++high)
      tree->cache[low | (high << length)] = CacheEntry{tree->version, length, leaf->symbol, nullptr};
  }
  return static_cast<int32_t>(leaf->symbol);
}

void PutCode(vencode::BitWriter& bits, const Node* leaf) {
  uint8_t path[kHuffPoolSize];
  uint32_t depth = 0;
  for (const Node* node = leaf; node->parent != nullptr; node = node->parent)
    path[depth++] = node->parent->child == node ? 0 : 1;
  while (depth > 0) bits.Put(path[--depth], 1);
}

}  // namespace

void Decompress(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength) {
  if (size == nullptr) return;
  const uint32_t capacity = *size;
  *size = 0;
  if (capacity == 0 || output == nullptr || input == nullptr) return;
  BitReader in{input, input + inputLength};
  uint32_t table;
  if (!in.Read(8, &table)) return;
  Tree tree;
  Init(&tree);
  if (!Build(&tree, table)) return;
  uint32_t produced = 0;
  for (;;) {
    int32_t symbol = DecodeSymbol(&tree, &in);
    if (symbol < 0) break;
    if (static_cast<uint32_t>(symbol) == kHuffLiteral) {
      uint32_t value;
      if (!in.Read(8, &value) || !InsertLiteral(&tree, value)) break;
      // A new byte is counted twice: InsertLiteral brings it to weight 1 and this step to 2. For
      // table 0 the Increment at the end of the loop does the second.
      if (!tree.adaptive) Increment(&tree, tree.leaves[value]);
      symbol = static_cast<int32_t>(value);
    }
    if (static_cast<uint32_t>(symbol) == kHuffEnd) break;
    output[produced++] = static_cast<uint8_t>(symbol);
    if (produced == capacity) break;
    if (tree.adaptive) Increment(&tree, tree.leaves[symbol]);
  }
  *size = produced;
}

bool Encode(const uint8_t* data, size_t size, uint32_t table, std::vector<uint8_t>& out) {
  if (table >= kHuffTableCount || (data == nullptr && size != 0)) return false;
  Tree tree;
  Init(&tree);
  Build(&tree, table);
  vencode::BitWriter bits(out);
  bits.Put(table, 8);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t value = data[i];
    if (Node* leaf = tree.leaves[value]) {
      // The code goes out before the increment, since the decoder still has the old tree when it
      // reads it.
      PutCode(bits, leaf);
      if (tree.adaptive) Increment(&tree, leaf);
      continue;
    }
    PutCode(bits, tree.leaves[kHuffLiteral]);
    bits.Put(value, 8);
    InsertLiteral(&tree, value);
    Increment(&tree, tree.leaves[value]);
  }
  PutCode(bits, tree.leaves[kHuffEnd]);
  bits.Finish();
  return true;
}

}  // namespace huffref
