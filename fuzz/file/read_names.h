// The names that fuzz_archive_read opens: those its seeder writes (one per
// way of packing), the name list, and one that no seed holds.
#pragma once

namespace vfuzzread {

constexpr const char* kNames[] = {
    "stored.bin",      "imploded-binary.bin", "imploded-text.txt", "data\\huffman.bin",
    "implode.bin",     "huffman+implode.bin", "adpcm-mono.wav",    "adpcm-stereo+huffman.wav",
    "empty.bin",       "(contents)",          "missing.bin",
};

}  // namespace vfuzzread
