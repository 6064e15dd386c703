// The reference Huffman decoder and encoder: the first, plain form of the
// method, kept only to check the library's faster one against it. A linked
// node list with a node pool, increments that walk the list node by node to
// find where a node moves, and a 7-bit code cache that every swap throws
// away. The library's decoder must give exactly what this one gives, on any
// input, at any capacity; the library's encoder must write exactly the same
// streams. Tests and benchmarks only; never part of the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace huffref {

// The decoder: the signature and contract of DecompressHuffman.
void Decompress(uint8_t* output, uint32_t* size, const uint8_t* input, uint32_t inputLength);
// The encoder: the contract of vencode::HuffmanEncode.
bool Encode(const uint8_t* data, size_t size, uint32_t table, std::vector<uint8_t>& out);

}  // namespace huffref
