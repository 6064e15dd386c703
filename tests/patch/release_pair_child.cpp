// Writes one generated release pair for the runs under Wine:
//   release_pair_child FOLDER SEED
// makes FOLDER\old and FOLDER\new (neither may exist yet). The script that
// starts it makes the patch with vlm, runs it on a copy of old and compares
// the result with new.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "release_generator.h"

namespace {

namespace fs = std::filesystem;

bool WriteTree(const fs::path& root, const patchtest::Tree& tree) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return false;
  for (const auto& [name, content] : tree) {
    const fs::path path = root / fs::u8path(name);
    if (name.back() == '/') {
      fs::create_directories(path, error);
      if (error) return false;
      continue;
    }
    fs::create_directories(path.parent_path(), error);
    if (error) return false;
    std::ofstream stream(path, std::ios::binary);
    stream << content;
    if (!stream.flush()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: release_pair_child FOLDER SEED\n");
    return 2;
  }
  const fs::path folder = argv[1];
  if (fs::exists(folder / "old") || fs::exists(folder / "new")) {
    fprintf(stderr, "release_pair_child: %s already holds a pair\n", argv[1]);
    return 2;
  }
  patchtest::Generator generator(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
  const patchtest::Tree old = generator.Release();
  const patchtest::Tree next = generator.Next(old);
  if (!WriteTree(folder / "old", old) || !WriteTree(folder / "new", next)) {
    fprintf(stderr, "release_pair_child: cannot write the pair into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
