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
// Layout. The node list is an array of slots: the nodes stand in slots
// `first` to kHuffRoot in list order, so the next node of slot s is slot
// s + 1 and the root is always in the last slot. A new literal adds its two
// leaves at the head, in the two slots below `first`. Moving a node to another
// place in the list exchanges the contents (weight and children, or symbol)
// of two slots; a slot's parent slot, and the first-child slot of that
// parent, stay as they are, so a swap only re-points the parent links of the
// children of the two slots. Every array is indexed by slot, with 16-bit slot
// numbers, so the walks of an increment and of a decode touch a few small
// arrays instead of scattered node records.
//
// Beyond the tree itself the record keeps two things that a change of the
// tree must keep true, both only to save work: each symbol's path of slots
// (for increments) and the decoder's table of codes.
//
// A tree is one fixed-size record (no allocation), used by one thread.
#pragma once

#include <stdint.h>

#include "comp/huffman_weights.h"

constexpr uint32_t kHuffEnd = 256;
constexpr uint32_t kHuffLiteral = 257;
constexpr uint32_t kHuffSymbols = 258;
// 258 leaves and 257 internal nodes: the most a tree over 258 symbols has.
constexpr uint32_t kHuffPoolSize = 515;
constexpr uint16_t kHuffRoot = kHuffPoolSize - 1;

constexpr uint16_t kHuffLeafBit = 0x8000;   // in child[]: a leaf, the low bits its symbol
constexpr uint16_t kHuffSymbolMask = 0x01FF;  // the symbol of a leaf's child[] value
constexpr uint16_t kHuffNoLeaf = 0xFFFF;    // in leaf[]: the symbol is not in the tree

// A symbol's path: the slots of its leaf and of the leaf's ancestors below the
// root, leaf first, at most kHuffPathMax of them; `above` is the slot above
// the last one kept (the root, unless the path is longer). Shorter paths are
// padded with kHuffPad(level), a slot for each level that is never a node, so
// that an increment along a short path raises no slot twice (which would
// chain its steps through one memory word). A swap marks stale the paths of
// the leaves under the two slots it changes; a stale path is taken again, by
// parent links, before its next use. While a path is not stale the symbol's
// code (its way to the root) is unchanged too, which a user that keeps codes
// (the encoder) notes with kHuffPathCoded.
enum HuffPathState : uint16_t { kHuffPathStale = 0, kHuffPathTaken = 1, kHuffPathCoded = 2 };
constexpr uint32_t kHuffPathMax = 6;
struct HuffPath {
  uint16_t taken;  // a HuffPathState
  uint16_t above;
  uint16_t slot[kHuffPathMax];
};

// Slots past the root that are never nodes. kHuffAbove follows the root and
// weighs the most a weight can be, so the root never passes its next node;
// kHuffNowhere is the root's parent. Each padding slot is followed by a slot
// of the greatest weight, so that it never passes either.
constexpr uint16_t kHuffAbove = kHuffRoot + 1;
constexpr uint16_t kHuffNowhere = kHuffRoot + 2;
constexpr uint16_t kHuffPad(uint32_t level) { return static_cast<uint16_t>(kHuffNowhere + 1 + 2 * level); }
constexpr uint32_t kHuffSlotCount = kHuffPad(kHuffPathMax - 1) + 2;

// The decoder's table of codes, indexed by the next kHuffCodeBits bits of the
// stream (first bit in bit 0). An entry is 0 (not known yet), a short code
// (symbol | length << 16, length 1 to kHuffCodeBits) or a long one
// (kHuffCodeLong | the slot reached after the first kHuffCodeBits bits, from
// which the decoder walks on). An entry is filled by a walk from the root
// when first needed; a change of the tree clears exactly the entries whose
// walk passes a slot whose contents change.
constexpr uint32_t kHuffCodeBits = 8;
constexpr uint32_t kHuffCodeSize = 1u << kHuffCodeBits;
constexpr uint32_t kHuffCodeLong = 0x80000000u;

struct HuffTree {
  uint32_t adaptive;  // 1 for table 0: every symbol raises its weight
  uint32_t version;   // 1 after a build, +1 at every swap of two nodes
  uint32_t first;     // slot of the head, the lightest node; kHuffAbove when empty
  uint32_t coded;     // 1 once an entry of `codes` has been filled
  uint32_t weight[kHuffSlotCount];
  uint16_t parent[kHuffSlotCount];  // parent slot; kHuffNowhere for the root
  uint16_t child[kHuffSlotCount];   // first child's slot, or kHuffLeafBit | symbol
  uint16_t leaf[kHuffSymbols];      // symbol to its slot, or kHuffNoLeaf
  HuffPath paths[kHuffSymbols];
  uint32_t codes[kHuffCodeSize];
};

// Prepares an empty tree: no nodes, no codes known. Call once before Build.
void HuffInit(HuffTree* tree);
// Builds the initial tree of weight table `table` (0 to 8). False for a table
// number above 8, leaving the tree empty.
bool HuffBuild(HuffTree* tree, uint32_t table);
// Splits the lightest leaf to add byte value `value` (which must not be in the
// tree) and increments the new leaf once. False, changing nothing, when the
// value is already in the tree, the tree is empty, or the node list has no
// two slots left.
bool HuffInsertLiteral(HuffTree* tree, uint32_t value);

// The parts of an increment that HuffIncrement leaves out of line: taking a
// stale path again; going on above slot s, which has just been raised to
// `weight`, more than its next node weighs (the node passes the nodes after it
// that weigh less and changes places with the last of them; the levels above
// its new place follow); and the increment of slot s and everything above it.
void HuffTakePath(HuffTree* tree, uint32_t symbol);
void HuffPassAndClimb(HuffTree* tree, uint32_t s, uint32_t weight);
void HuffClimb(HuffTree* tree, uint32_t s);

// Raises the slots of a path from `kLevel` on; false when one of them passed
// its next node (and the increment went on from there). A template, so that
// each level is straight code in every build (a loop of a fixed count is not
// unrolled at -O2).
template <uint32_t kLevel>
inline bool HuffRaisePath(HuffTree* tree, const uint16_t* slot) {
  if constexpr (kLevel == kHuffPathMax) {
    return true;
  } else {
    // Through a pointer, so that the next slot's weight is one addressing
    // mode away (an index s + 1 in 32 bits would be worked out apart).
    uint32_t* weight = tree->weight + slot[kLevel];
    const uint32_t w = weight[0] + 1;
    weight[0] = w;
    if (weight[1] < w) {
      HuffPassAndClimb(tree, slot[kLevel], w);
      return false;
    }
    return HuffRaisePath<kLevel + 1>(tree, slot);
  }
}

// Adds 1 to the weight of the symbol's leaf (which must be in the tree) and of
// each ancestor, swapping nodes to keep the list in weight order: a node that
// after its increment weighs more than its next node passes the nodes after it
// that weigh less and changes places with the last of them, and the increment
// goes on with its parent there. Until a node moves, the way up is the
// symbol's path, and the lower increments change no comparison above them
// (the next node of a slot on the path is never a slot further down, which
// weighs less). The path's levels take no branch but that comparison; the
// root, which never moves, is raised last.
inline void HuffIncrement(HuffTree* tree, uint32_t symbol) {
  const HuffPath* path = &tree->paths[symbol];
  if (path->taken == kHuffPathStale) HuffTakePath(tree, symbol);
  if (!HuffRaisePath<0>(tree, path->slot)) return;
  if (path->above == kHuffRoot) {
    ++tree->weight[kHuffRoot];
  } else {
    HuffClimb(tree, path->above);
  }
}
