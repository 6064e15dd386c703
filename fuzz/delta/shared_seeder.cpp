// Writes the shared-entry fuzzer's seed corpus (shared_input.h) into the
// folder given as the only argument: entries of a few pieces (an empty one,
// one spanning frames, names in other cases), asked for by a name they hold
// and by one they do not, and round-trip inputs.
#include <stdio.h>

#include <string>
#include <vector>

#include "delta_encode.h"
#include "delta/shared_format.h"
#include "fuzz_files.h"
#include "shared_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(size_t size, uint32_t salt) {
  const char* words[] = {"icon ", "path ", "<svg ", "d=\"M ", "/> ", "\n", "fill ", "0 "};
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += words[(i * 5 + salt + i / 11) % 8];
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  const Bytes a = Text(700, 1), b = Text(0, 0), c = Text(vdelta::kSharedFrameBytes + 900, 2);
  const std::vector<std::vector<vdeltaenc::SharedPiece>> sets = {
      {{"Icons\\a.svg", a.data(), a.size()}, {"empty.svg", b.data(), b.size()}},
      {{"big.js", c.data(), c.size()}, {"Next.svg", a.data(), 300}},
  };
  int index = 0;
  for (const auto& set : sets) {
    Bytes entry;
    if (!vdeltaenc::MakeSharedEntry(set, 3, entry)) {
      fprintf(stderr, "cannot make shared entry %d\n", index);
      return false;
    }
    const std::string stem = "entry" + std::to_string(index);
    const std::string upper = "NEXT.SVG";
    if (!vfuzz::AddSeed(corpus, stem + "-first", vfuzzshared::MakeInput(0, set[0].name, entry)) ||
        !vfuzz::AddSeed(corpus, stem + "-other-case", vfuzzshared::MakeInput(0, upper, entry)) ||
        !vfuzz::AddSeed(corpus, stem + "-missing", vfuzzshared::MakeInput(0, "none", entry))) {
      return false;
    }
    ++index;
  }
  Bytes pieces = Text(400, 3);
  pieces[100] = vfuzzshared::kPieceEnd;
  pieces[101] = vfuzzshared::kPieceEnd;
  return vfuzz::AddSeed(corpus, "round-trip", vfuzzshared::MakeInput(vfuzzshared::kRoundTrip, "p1", pieces));
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
