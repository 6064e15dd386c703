// Sample data for the round-trip tests of the encoders and the packer: the
// shapes that stress them differently.
#pragma once

#include <stdint.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace comptest {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

inline std::vector<uint8_t> Text(size_t size) {
  static const char* const words[] = {"the ", "patch ", "runner ", "reads ", "an ", "archive ",
                                      "and ", "writes ", "files\r\n", "into ", "its ", "folder. "};
  std::string text;
  uint32_t x = 7;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 12];
  }
  text.resize(size);
  return Bytes(text);
}

// 16-bit little-endian PCM: a sine with a slow sweep, a silent stretch and a
// loud square burst that clamps.
inline std::vector<uint8_t> Sound(size_t samples, uint32_t channels) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < samples; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      double t = static_cast<double>(i);
      int32_t v = static_cast<int32_t>(9000.0 * std::sin(t * (0.02 + 0.01 * c) + 0.0001 * t * t / 100));
      if (i % 1500 > 1200) v = 0;
      if (i % 3000 > 2900) v = (i / 8) % 2 ? 32767 : -32768;
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return out;
}

// Named inputs for round trips: empty, one byte, runs, text, random,
// sector-sized mixed data, sound.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> Corpus() {
  std::vector<uint8_t> mixed = Text(1500);
  std::vector<uint8_t> noise = Random(1000, 3);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.resize(4096, 0);
  std::vector<uint8_t> runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), static_cast<size_t>(i * 13 % 600 + 1), static_cast<uint8_t>(i));
  return {
      {"empty", {}},
      {"one_byte", {0x5A}},
      {"two_bytes", {0x00, 0xFF}},
      {"runs", runs},
      {"long_run", std::vector<uint8_t>(20000, 0xAB)},
      {"text", Text(9000)},
      {"random", Random(5000, 1)},
      {"sector", mixed},
      {"every_byte", [] { std::vector<uint8_t> v; for (int r = 0; r < 3; ++r) for (int b = 0; b < 256; ++b) v.push_back(static_cast<uint8_t>(b)); return v; }()},
      {"sound", Sound(3000, 1)},
  };
}

}  // namespace comptest
