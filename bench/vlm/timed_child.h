// What the vlm benchmarks share: files of seeded bytes, the vlm built
// beside the benchmark, and a program timed as its users run it, in a child
// process from its start to its exit, after the disk has taken what the
// runs before it wrote.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vbench {

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
};

inline double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the program with its output sent nowhere; exits on a failure.
inline Run Time(const std::vector<std::string>& arguments) {
  sync();  // what the rounds before wrote is not this run's to wait for
  fflush(stdout);  // or the child's freopen writes it a second time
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
    fprintf(stderr, "benchmark: %s failed\n", arguments[0].c_str());
    exit(1);
  }
  return Run{Now() - start, usage.ru_maxrss};
}

// A file of `size` bytes from a generator seeded with `seed`.
inline void WriteFile(const std::filesystem::path& path, uint64_t size, uint32_t seed) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary);
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  for (uint64_t done = 0; done < size; done += piece.size()) {
    for (char& byte : piece) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    stream.write(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), size - done)));
  }
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The program `name` in the folder of this one.
inline std::string SiblingProgram(const std::string& name) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return name;
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace vbench
