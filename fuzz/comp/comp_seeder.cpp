// Writes a seed corpus for one of the decompression fuzz targets (SEED_KIND)
// into the folder given as the only argument: packed streams of text, runs,
// random bytes and sound, made with our encoders. (Hand-made streams are in
// the targets' committed corpus.)
#include <cmath>
#include <string>
#include <vector>

#include "comp/comp.h"
#include "encode.h"
#include "fuzz_files.h"
#include "vapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(size_t size) {
  const char* words[] = {"sector ", "block ", "the ", "archive ", "patch ", "\r\n", "of ", "files "};
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += words[(i * 7 + i / 3) % 8];
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Random(size_t size) {
  Bytes out(size);
  uint32_t x = 12345;
  for (uint8_t& b : out) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return out;
}

Bytes Sound(size_t samples, uint32_t channels) {
  Bytes out;
  for (size_t i = 0; i < samples * channels; ++i) {
    int v = static_cast<int>(8000 * std::sin(static_cast<double>(i / channels) * 0.03));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  const std::string kind = SEED_KIND;
  const std::vector<Bytes> samples = {Text(700), Bytes(300, 'z'), Random(400), Sound(300, 1), Sound(200, 2), {}};
  std::vector<Bytes> seeds;
  // Explode also gets a long text: its output passes the window many times.
  std::vector<Bytes> all = samples;
  if (kind == "explode") all.push_back(Text(20000));
  for (const Bytes& sample : all) {
    if (kind == "explode") {
      for (uint8_t literals : {0, 1}) {
        vencode::ImplodeOptions options;
        options.literals = literals;
        Bytes out;
        vencode::ImplodeEncode(sample.data(), sample.size(), options, out);
        seeds.push_back(out);
      }
    } else if (kind == "huffman") {
      for (uint32_t table : {0u, 2u, 7u}) {
        Bytes out;
        vencode::HuffmanEncode(sample.data(), sample.size(), table, out);
        seeds.push_back(out);
      }
    } else if (kind == "adpcm") {
      for (uint32_t channels : {1u, 2u}) {
        vencode::AdpcmOptions options;
        options.channels = channels;
        Bytes out;
        if (vencode::AdpcmEncode(sample.data(), sample.size(), options, out)) seeds.push_back(out);
      }
    } else {
      // A control byte (capacity and placement), then a packed block, for
      // each method set of the method table.
      for (const uint8_t methods : kCompMethodSets.bytes) {
        Bytes block;
        vencode::PackSector(methods, sample.data(), sample.size(), block);
        Bytes seed = {static_cast<uint8_t>(sample.size() / 97 % 64)};
        seed.insert(seed.end(), block.begin(), block.end());
        seeds.push_back(seed);
      }
    }
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    if (!vfuzz::AddSeed(corpus, "seed" + std::to_string(i), seeds[i])) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
