// Writes the delta fuzzer's seed corpus (delta_input.h) into the folder
// given as the only argument: entries of both codecs for pairs of text,
// binary and empty files, and each pair again with the round-trip flag.
#include <string>
#include <vector>

#include "delta_encode.h"
#include "delta_input.h"
#include "fuzz_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The salt counts only from word 50 on, where i / 50 leaves 0, so texts of different salts share
// their first 50 words and then part: at i = 50, salt 0 picks word 366 % 8 = 6 and salt 1 word 7.
Bytes Text(size_t size, uint32_t salt) {
  const char* words[] = {"sector ", "delta ", "the ", "archive ", "patch ", "\r\n", "of ", "files "};
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += words[(i * 7 + i / 3 + salt * (i / 50)) % 8];
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Binary(size_t size, uint32_t salt) {
  Bytes out(size);
  uint32_t x = 12345 + salt;
  for (size_t i = 0; i < size; ++i) {
    // In each run of 97 bytes the first 60 depend on the position alone, so two salts agree there;
    // the other 37 come from the generator, which steps only for them.
    out[i] = i % 97 < 60 ? static_cast<uint8_t>(i / 7) : static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  }
  return out;
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  // Sources must stay under 65536 bytes, as MakeInput stores their length in two bytes. The last
  // pair is a file that did not change.
  const std::vector<std::pair<Bytes, Bytes>> pairs = {
      {Text(900, 0), Text(1000, 1)}, {Binary(1200, 0), Binary(1100, 3)}, {{}, Text(200, 2)},
      {Text(300, 0), {}}, {Binary(500, 1), Binary(500, 1)}};
  int index = 0;
  for (const auto& [old, next] : pairs) {
    for (const vdelta::DeltaCodec codec : {vdelta::kCodecPrefix, vdelta::kCodecCopyAdd}) {
      Bytes entry;
      if (!vdeltaenc::MakeDeltaEntry(old.data(), old.size(), next.data(), next.size(), codec, 3,
                                     entry)) {
        fprintf(stderr, "cannot make a delta of pair %d\n", index);
        return false;
      }
      const std::string name = "pair" + std::to_string(index) + "-codec" + std::to_string(codec);
      // The round-trip seed carries the new file itself, not the entry, because the fuzz target
      // encodes it with both codecs.
      if (!vfuzz::AddSeed(corpus, name, vfuzzdelta::MakeInput(0, old, entry)) ||
          !vfuzz::AddSeed(corpus, name + "-round-trip",
                          vfuzzdelta::MakeInput(vfuzzdelta::kRoundTrip, old, next))) {
        return false;
      }
    }
    ++index;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
