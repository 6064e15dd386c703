// The adaptive Huffman tree of the Huffman method, shared by the decoder and
// the encoder: every rule here that shapes the tree is part of the data
// format, so both sides must run exactly these operations in the same order.
//
// Symbols are the 256 byte values, kHuffEnd (end of stream) and kHuffLiteral
// (new literal: 8 plain bits follow, a byte value not yet in the tree). A
// symbol's code is its path from the root: 0 for a first child, 1 for a
// second child. The node list holds every node in non-decreasing weight order,
// root last; the second child of an internal node is the node that follows
// its first child in the list.
//
// A tree is one fixed-size record (no allocation), used by one thread.
#pragma once

#include <stdint.h>

constexpr uint32_t kHuffEnd = 256;
constexpr uint32_t kHuffLiteral = 257;
constexpr uint32_t kHuffSymbols = 258;
// 258 leaves and 257 internal nodes: the most a tree over 258 symbols has.
constexpr uint32_t kHuffPoolSize = 515;
constexpr uint32_t kHuffTableCount = 9;
constexpr uint32_t kHuffTableStride = 258;  // the last two bytes of each row are 0, unread
constexpr uint32_t kHuffCacheBits = 7;
constexpr uint32_t kHuffCacheSize = 1u << kHuffCacheBits;

// The nine weight tables, one weight per byte value; 0 leaves the byte out of
// the initial tree. Table 0 starts nearly empty and adapts after every symbol.
struct HuffWeightTables {
  uint8_t row[kHuffTableCount][kHuffTableStride];
};
extern const HuffWeightTables kHuffWeights;

struct HuffNode {
  HuffNode* prev;    // node list (or free list: next only)
  HuffNode* next;
  uint32_t symbol;   // leaves only; a split leaf keeps its old value, never read
  uint32_t weight;
  HuffNode* parent;  // null for the root
  HuffNode* child;   // first child; null for a leaf
};

struct HuffCacheEntry {
  uint32_t stamp;    // valid while equal to the tree's version
  uint32_t length;   // code length
  uint32_t symbol;   // length <= 7: the symbol
  HuffNode* node;    // length > 7: the node reached after the first 7 bits
};

// A leaf's ancestors, leaf first, as they stood when the tree had shape
// `shape`; valid while the tree's shape is unchanged. Paths longer than
// kHuffChainMax are not kept.
constexpr uint32_t kHuffChainMax = 24;
struct HuffChain {
  uint32_t shape;
  uint32_t depth;                  // nodes kept, the leaf and the root included
  uint16_t nodes[kHuffChainMax];   // pool indices
};

struct HuffTree {
  uint32_t adaptive;  // 1 for table 0: every symbol raises its weight
  uint32_t version;   // 1 after a build, +1 at every swap; stamps the cache
  HuffNode pool[kHuffPoolSize];
  HuffNode* freeList;
  HuffNode* head;     // lightest node
  HuffNode* tail;     // the root
  uint32_t handedOut;
  HuffNode* leaves[kHuffSymbols];  // symbol to its leaf, or null
  HuffCacheEntry cache[kHuffCacheSize];
  // Beyond the decoder's record: a stamp raised at every change of shape
  // (build, swap, literal insertion), and each symbol's chain of ancestors,
  // so that an increment that moves no node adds 1 along a known path
  // instead of following parent links one after the other.
  uint32_t shape;
  HuffChain chains[kHuffSymbols];
};

// Prepares an empty tree (cache stamps 0, no leaves). Call once before Build.
void HuffInit(HuffTree* tree);
// Builds the initial tree of weight table `table` (0 to 8). False for a table
// number above 8, leaving the tree empty.
bool HuffBuild(HuffTree* tree, uint32_t table);
// Adds 1 to the weight of the leaf and of each ancestor, swapping nodes to
// keep the list in weight order.
void HuffIncrement(HuffTree* tree, HuffNode* leaf);
// Splits the lightest leaf to add byte value `value` (which must not be in the
// tree) and increments the new leaf once. False, changing nothing, when the
// value is already in the tree or the pool has no two nodes left.
bool HuffInsertLiteral(HuffTree* tree, uint32_t value);
