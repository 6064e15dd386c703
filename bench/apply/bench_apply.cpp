// The runner carrying out a patch that writes a release into an empty
// install folder (by default 1 GB in 5,000 files in 50 folders, stored: the
// settings VELLUM_BENCH_APPLY_MB and VELLUM_BENCH_APPLY_FILES make it
// smaller), beside tar xf of a tar file of the same files followed by
// sync -f of the folder it wrote (and, for the record, tar xf alone). Each
// runs as its users run it, a child process timed from its start to its
// exit, in rounds that take turns (VELLUM_BENCH_APPLY_ROUNDS, 3 by
// default), each after the disk has taken what the last one wrote; the
// figures are medians.
//
// The runner replaces each file only once the new one is whole on the disk
// and keeps its moves on the disk before it ends; tar with sync -f gives
// the same files on the disk at its end, without any order among them.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

size_t Setting(const char* name, size_t fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? strtoull(value, nullptr, 10) : fallback;
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the program (environment `extra` added) with its output sent
// nowhere and gives its time; exits on a failure.
double Time(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
  sync();  // what the rounds before wrote is not this run's to wait for
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    for (const std::string& setting : extra) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_apply: %s failed\n", arguments[0].c_str());
    exit(1);
  }
  return Now() - start;
}

void Fresh(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const size_t files = Setting("VELLUM_BENCH_APPLY_FILES", 5000);
  const size_t bytes = Setting("VELLUM_BENCH_APPLY_MB", 1024) << 20;
  const size_t rounds = Setting("VELLUM_BENCH_APPLY_ROUNDS", 3);
  char folderTemplate[] = "/tmp/bench_apply_XXXXXX";
  if (files == 0 || rounds == 0 || mkdtemp(folderTemplate) == nullptr) return 1;
  const fs::path root(folderTemplate);
  const fs::path next = root / "new";
  fs::create_directories(root / "old");
  std::mt19937 random(7);
  std::vector<char> content(bytes / files);
  for (size_t i = 0; i < files; ++i) {
    for (char& byte : content) byte = static_cast<char>(random());
    const fs::path path = next / ("Folder" + std::to_string(i % 50)) / ("file" + std::to_string(i) + ".dat");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::string patch = (root / "patch").string();
  const std::string tarFile = (root / "new.tar").string();
  Time({VELLUM_BENCH_VLM, "patch", (root / "old").string(), next.string(), "--runner",
        VELLUM_BENCH_RUNNER, "--sign", VELLUM_BENCH_KEY, "--pack", "*=stored", "-o", patch});
  Time({"tar", "cf", tarFile, "-C", next.string(), "."});
  // The runner's settings: a database of its own, the install folder in it.
  const std::string registry = "VELLUM_REGISTRY=" + (root / "registry.sqlite").string();
  const fs::path install = root / "install";
  Time({VELLUM_BENCH_VLM, "reg", "set", "HKLM\\Software\\Orrery Works\\Dunmark", "InstallPath",
        install.string()},
       {registry});

  const fs::path untarred = root / "untarred";
  std::vector<double> runner, tarSync, tarAlone;
  for (size_t round = 0; round < rounds; ++round) {
    Fresh(install);
    runner.push_back(Time({patch}, {registry}));
    Fresh(untarred);
    tarSync.push_back(Time({"sh", "-c", "tar xf \"$0\" -C \"$1\" && sync -f \"$1\"", tarFile, untarred.string()}));
    Fresh(untarred);
    tarAlone.push_back(Time({"tar", "xf", tarFile, "-C", untarred.string()}));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);

  const double mb = static_cast<double>(content.size() * files) / (1 << 20);
  printf("release: %.0f MB in %zu files; medians of %zu rounds\n", mb, files, rounds);
  printf("runner:             %.2f s, %.0f MB/s\n", Median(runner), mb / Median(runner));
  printf("tar xf && sync -f:  %.2f s, %.0f MB/s\n", Median(tarSync), mb / Median(tarSync));
  printf("tar xf (no sync):   %.2f s, %.0f MB/s\n", Median(tarAlone), mb / Median(tarAlone));
  // Higher is better, as in every ratio line: the reference's time over the
  // runner's.
  printf("ratio: (tar xf && sync -f) / runner applying the patch = %.2f (goal >= 0.5)\n",
         Median(tarSync) / Median(runner));
  printf("ratio: tar xf without sync / runner applying the patch = %.2f\n",
         Median(tarAlone) / Median(runner));
  return 0;
}
