// vlm create of a stored tree beside `tar cf` of the same tree, and its peak
// memory beside the tree's largest file: each tool runs as its users run it,
// in a child process timed from its start to its exit, in rounds that take
// turns, each after the disk has taken what the last one wrote.
//
//   bench_create [MEGABYTES]   a tree of about that size (default 1024): one
//                              quarter one file, the rest files of 16 MB and
//                              of 128 KB
//
// vlm flushes its archive to the disk before it moves it into place, as a
// tool that keeps what the user had must; tar does not, so the ratio counts
// that flush against vlm.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timed_child.h"

namespace fs = std::filesystem;
using vbench::Median;
using vbench::Run;
using vbench::Time;
using vbench::WriteFile;

int main(int argc, char** argv) {
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  if (megabytes < 8) {
    fprintf(stderr, "usage: %s [MEGABYTES of at least 8]\n", argv[0]);
    return 2;
  }
  char folderTemplate[] = "/tmp/bench_create_XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) return 1;
  const fs::path folder(folderTemplate);
  const fs::path tree = folder / "tree";
  const uint64_t total = megabytes << 20;
  const uint64_t largest = total / 4;
  WriteFile(tree / "large.bin", largest, 1);
  uint64_t made = largest;
  for (uint32_t i = 0; made < total * 3 / 4; ++i, made += 16u << 20) {
    WriteFile(tree / "mid" / ("m" + std::to_string(i) + ".bin"), 16u << 20, 100 + i);
  }
  for (uint32_t i = 0; made < total; ++i, made += 128u << 10) {
    WriteFile(tree / "small" / ("s" + std::to_string(i) + ".bin"), 128u << 10, 10000 + i);
  }

  const std::string vlm = vbench::SiblingProgram("vlm");
  const std::string archive = (folder / "tree.vlm").string();
  const std::string tarFile = (folder / "tree.tar").string();
  std::vector<double> vlmSeconds, tarSeconds, ratios;
  long peak = 0;
  for (int round = 0; round < 3; ++round) {
    fs::remove(archive);
    fs::remove(tarFile);
    const Run created = Time({vlm, "create", "-q", archive, tree.string()});
    const Run tarred = Time({"tar", "cf", tarFile, "-C", folder.string(), "tree"});
    vlmSeconds.push_back(created.seconds);
    tarSeconds.push_back(tarred.seconds);
    ratios.push_back(tarred.seconds / created.seconds);
    peak = std::max(peak, created.peakKilobytes);
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(made) / (1 << 20);
  printf("tree: %.0f MB, largest file %.0f MB\n", mb, static_cast<double>(largest) / (1 << 20));
  printf("vlm create (stored): %.2f s median, %.0f MB/s; peak memory %.1f MB\n", Median(vlmSeconds),
         mb / Median(vlmSeconds), static_cast<double>(peak) / 1024);
  printf("tar cf:              %.2f s median, %.0f MB/s\n", Median(tarSeconds),
         mb / Median(tarSeconds));
  printf("ratio: vlm create stored / tar cf = %.2f (goal >= 0.5)\n", Median(ratios));
  // Higher is better, as in every ratio line: the goal is a peak of at most
  // the largest file plus a bounded buffer, and a figure of 1 or more says
  // the peak stays below the largest file alone.
  printf("ratio: largest file / vlm create peak memory = %.1f (goal >= 1)\n",
         static_cast<double>(largest) / (static_cast<double>(peak) * 1024));
  return 0;
}
