// The files of fuzz_archive_read's seeds, one per way of packing (stored,
// imploded in both literal modes, each method set of the method table,
// comp/comp.h, named as vlm names it, and a method the reader does not
// know), and the names the fuzzer opens: those, the name list, and one that
// no seed holds.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "comp/comp.h"

namespace vfuzzread {

enum class Packing { kStored, kImplodedBinary, kImplodedText, kMethods, kUnknownMethod };

// A bit of the block flags' method field that the reader has no unpacking
// for: its packed sectors read as zeros.
constexpr uint32_t kUnknownMethod = 0x00000400u;

struct SeedFile {
  std::string name;
  Packing packing;
  uint8_t methods;  // for kMethods
  bool sound;       // 16-bit sound rather than text
};

inline std::vector<SeedFile> SeedFiles() {
  std::vector<SeedFile> files = {{"stored.bin", Packing::kStored, 0, false},
                                 {"imploded-binary.bin", Packing::kImplodedBinary, 0, false},
                                 {"imploded-text.txt", Packing::kImplodedText, 0, false}};
  for (const uint8_t methods : kCompMethodSets.bytes) {
    if (methods == 0) continue;
    std::string name = files.size() == 3 ? "data\\" : "";  // one of them in a folder
    for (const CompMethod& method : kCompMethods) {
      if ((methods & method.bit) == 0) continue;
      if (!name.empty() && name.back() != '\\') name += '+';
      name += method.name;
    }
    const bool sound = (methods & kCompSoundBits) != 0;
    files.push_back({name + (sound ? ".wav" : ".bin"), Packing::kMethods, methods, sound});
  }
  files.push_back({"unknown-method.bin", Packing::kUnknownMethod, 0, false});
  files.push_back({"empty.bin", Packing::kStored, 0, false});
  return files;
}

inline std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const SeedFile& file : SeedFiles()) names.push_back(file.name);
  names.push_back("(contents)");
  names.push_back("missing.bin");
  return names;
}

}  // namespace vfuzzread
