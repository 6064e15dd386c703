// What the writer's tests share: a packer whose result is plain to check.
#pragma once

#include "archive_writer.h"
#include "file/format.h"

namespace vwritertest {

// BLOCK_COMPRESS that halves a sector of one repeated byte and fails on
// anything else (which the writer then stores).
inline vwriter::SectorPacker Halver() {
  vwriter::SectorPacker halve;
  halve.method = vformat::BLOCK_COMPRESS;
  halve.pack = [](const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 1; i < n; ++i) {
      if (in[i] != in[0]) return false;
    }
    out.assign(n / 2, in[0]);
    return true;
  };
  return halve;
}

}  // namespace vwritertest
