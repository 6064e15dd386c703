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
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
};

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the program with its output sent nowhere; exits on a failure.
Run Time(const std::vector<std::string>& arguments) {
  sync();  // what the rounds before wrote is not this run's to wait for
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_create: %s failed\n", arguments[0].c_str());
    exit(1);
  }
  return Run{Now() - start, usage.ru_maxrss};
}

void WriteFile(const fs::path& path, uint64_t size, uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  for (uint64_t done = 0; done < size; done += piece.size()) {
    for (char& byte : piece) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    stream.write(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), size - done)));
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string SiblingProgram(const std::string& name) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return name;
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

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

  const std::string vlm = SiblingProgram("vlm");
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
