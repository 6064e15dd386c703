// vlm extract of many small files beside `tar xf` of the same files
// followed by `sync -f` (vlm extract puts each file on the disk before it
// moves it into place, so tar is made to put its files on the disk too):
// two trees of the same files, one of FILES files in 50 folders and one of
// FILES files in a single folder, each tool run as its users run it, in a
// child process timed from its start to its exit, in rounds that take turns.
//
//   bench_extract [FILES]   files in each tree (default 50000), of 100 bytes
//                           to 4 KB
//
// Both tools read an archive of the same files, stored (vlm create's
// default) and as a tar file; the folder they write into is new each round.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timed_child.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* name;
  uint32_t folders;
};

// One tree of `files` files spread over `folders` folders; their bytes.
uint64_t MakeTree(const fs::path& tree, uint32_t files, uint32_t folders) {
  uint64_t bytes = 0;
  uint32_t seed = 7;
  for (uint32_t i = 0; i < files; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint64_t size = 100 + (seed >> 8) % 4000;
    const fs::path folder = tree / ("folder" + std::to_string(i % folders));
    vbench::WriteFile(folder / ("file" + std::to_string(i) + ".dat"), size, i);
    bytes += size;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 50000;
  if (files < 50) {
    fprintf(stderr, "usage: %s [FILES of at least 50]\n", argv[0]);
    return 2;
  }
  char folderTemplate[] = "/tmp/bench_extract_XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) return 1;
  const fs::path folder(folderTemplate);
  const std::string vlm = vbench::SiblingProgram("vlm");
  const Row rows[] = {{"50 folders", 50}, {"one folder", 1}};
  for (const Row& row : rows) {
    const fs::path tree = folder / "tree";
    const uint64_t bytes = MakeTree(tree, files, row.folders);
    const std::string archive = (folder / "tree.vlm").string();
    const std::string tarFile = (folder / "tree.tar").string();
    vbench::Time({vlm, "create", "-q", archive, tree.string()});
    vbench::Time({"tar", "cf", tarFile, "-C", tree.string(), "."});
    fs::remove_all(tree);

    const fs::path out = folder / "out";
    std::vector<double> vlmSeconds, tarSeconds, ratios;
    for (int round = 0; round < 3; ++round) {
      fs::remove_all(out);
      const double extracted =
          vbench::Time({vlm, "extract", "-q", archive, "-o", out.string()}).seconds;
      fs::remove_all(out);
      fs::create_directories(out);
      const std::string untar = "tar xf '" + tarFile + "' -C '" + out.string() + "' && sync -f '" +
                                out.string() + "'";
      const double untarred = vbench::Time({"sh", "-c", untar}).seconds;
      vlmSeconds.push_back(extracted);
      tarSeconds.push_back(untarred);
      ratios.push_back(untarred / extracted);
    }
    fs::remove_all(out);
    fs::remove(archive);
    fs::remove(tarFile);
    printf("%u files in %s, %.0f MB\n", files, row.name, static_cast<double>(bytes) / (1 << 20));
    printf("  vlm extract:           %.2f s median\n", vbench::Median(vlmSeconds));
    printf("  tar xf && sync -f:     %.2f s median\n", vbench::Median(tarSeconds));
    printf("ratio: vlm extract / tar xf && sync -f, %u files in %s = %.3f (goal >= 0.5)\n", files,
           row.name, vbench::Median(ratios));
  }
  fs::remove_all(folder);
  return 0;
}
