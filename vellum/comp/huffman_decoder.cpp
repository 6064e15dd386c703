// The Huffman decoder. Stream: 8 bits of table number, then symbol codes
// (huffman_tree.h) until the end code; a new-literal code is followed by the
// byte value in 8 plain bits. Bits are taken LSB first from each byte; a
// group of n bits read at once has its first bit in bit 0.
//
// Bounds: the bit reader never reads past the input (a code cut off by the
// end stops decoding with what was produced); the output is never written
// past the capacity; a table number above 8 is an empty stream; a new literal
// naming a byte already in the tree is damage and stops decoding, so the
// node list cannot outgrow its slots.
#include "comp/comp.h"
#include "comp/huffman_tree.h"

namespace {

// Eight input bytes as a little-endian number (one load, where the compiler
// sees it).
inline uint64_t Load64(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
         static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
         static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

// The last n (< 8) input bytes as a little-endian number.
inline uint64_t LoadTail(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

// Bits from the input, LSB first, in a 64-bit buffer that holds `count` of
// them in its low bits. Above them the buffer holds either zeros or the bits
// that follow in the input, so a look past the end sees zeros. Each fill
// takes the next eight bytes (or the fewer that are left) in one piece and
// counts the whole bytes that fit, never reading past the input.
struct BitReader {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t bits = 0;
  uint32_t count = 0;

  // Tops the buffer up to at least 56 bits, or to the end of the input.
  void Fill() {
    const size_t left = static_cast<size_t>(end - next);
    bits |= (left >= 8 ? Load64(next) : LoadTail(next, left)) << count;
    const size_t room = (63 - count) >> 3;
    const size_t taken = room < left ? room : left;
    next += taken;
    count += static_cast<uint32_t>(8 * taken);
  }
  // Makes sure of at least n bits (n <= 56) when the input has them.
  bool Have(uint32_t n) {
    if (count < n) Fill();
    return count >= n;
  }
  void Skip(uint32_t n) {
    bits >>= n;
    count -= n;
  }
};

constexpr uint32_t kCodeMask = kHuffCodeSize - 1;

// Fills the code table entry of the next kHuffCodeBits bits `v` by a walk from
// the root: a code that ends within them fills every entry that begins with
// it; a longer one fills entry v with the slot it reached.
uint32_t FillCode(HuffTree* tree, uint32_t v) {
  tree->coded = 1;
  uint32_t s = kHuffRoot;
  for (uint32_t depth = 1; depth <= kHuffCodeBits; ++depth) {
    s = tree->child[s] + ((v >> (depth - 1)) & 1u);
    const uint16_t c = tree->child[s];
    if (c & kHuffLeafBit) {
      const uint32_t entry = (c & kHuffSymbolMask) | (depth << 16);
      const uint32_t low = v & ((1u << depth) - 1);
      for (uint32_t high = 0; high < (1u << (kHuffCodeBits - depth)); ++high) tree->codes[low | (high << depth)] = entry;
      return entry;
    }
  }
  return tree->codes[v] = kHuffCodeLong | s;
}

// The symbol of the code at the reader when its entry is not a short code
// already known, or -1 when the input ends inside the code.
int32_t DecodeSlow(HuffTree* tree, BitReader* in) {
  const uint32_t v = static_cast<uint32_t>(in->bits) & kCodeMask;
  uint32_t entry = tree->codes[v];
  if (entry == 0) entry = FillCode(tree, v);
  if (!(entry & kHuffCodeLong)) {
    const uint32_t length = entry >> 16;
    if (in->count < length) return -1;
    in->Skip(length);
    return static_cast<int32_t>(entry & 0xFFFF);
  }
  if (in->count < kHuffCodeBits) return -1;
  in->Skip(kHuffCodeBits);
  uint32_t s = entry & 0xFFFF;
  for (uint16_t c = tree->child[s]; !(c & kHuffLeafBit); c = tree->child[s]) {
    if (!in->Have(1)) return -1;
    s = c + static_cast<uint32_t>(in->bits & 1);
    in->Skip(1);
  }
  return static_cast<int32_t>(tree->child[s] & kHuffSymbolMask);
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

  const bool adaptive = tree.adaptive != 0;
  uint32_t produced = 0;
  for (;;) {
    // A short code whose entry is known takes one look-up; the rest, and a
    // code cut off by the end of the input, go the slow way.
    if (in.count < kHuffCodeBits) in.Fill();
    const uint32_t entry = tree.codes[static_cast<uint32_t>(in.bits) & kCodeMask];
    const uint32_t length = entry >> 16;
    uint32_t symbol;
    if (length - 1 < kHuffCodeBits && length <= in.count) {
      in.Skip(length);
      symbol = entry & 0xFFFF;
    } else {
      const int32_t slow = DecodeSlow(&tree, &in);
      if (slow < 0) break;
      symbol = static_cast<uint32_t>(slow);
    }
    if (symbol >= kHuffEnd) {
      if (symbol == kHuffEnd) break;
      if (!in.Have(8)) break;
      const uint32_t value = static_cast<uint32_t>(in.bits & 0xFF);
      in.Skip(8);
      if (!HuffInsertLiteral(&tree, value)) break;
      if (!adaptive) HuffIncrement(&tree, value);
      symbol = value;
    }
    output[produced++] = static_cast<uint8_t>(symbol);
    if (produced == capacity) break;
    if (adaptive) HuffIncrement(&tree, symbol);
  }
  *size = produced;
}
