// The copy-add encoder where the build has no suffix sort (the Windows
// build, whose tests make prefix deltas only): it makes nothing.
#include "delta_encode.h"

namespace vdeltaenc {

bool FindTriples(const uint8_t*, size_t, const uint8_t*, size_t, std::vector<Triple>& triples) {
  triples.clear();
  return false;
}

bool EncodeCopyAddDelta(const uint8_t*, size_t, const uint8_t*, size_t, int,
                        std::vector<uint8_t>& out) {
  out.clear();
  return false;
}

}  // namespace vdeltaenc
