// Real bytes for the benchmarks, beside their generated data: files that a
// Debian system with the project's packages installed has, read at run time
// (never committed). Each data set is a fixed list of paths, taken in order:
// the files present are joined, up to a cap, and a missing one is left out,
// so that a machine without some of them still measures on the rest. An
// empty set means that none was there; a benchmark on it skips itself and
// its ratio reads "not measured".
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vbench {

struct RealSet {
  std::vector<uint8_t> bytes;
  size_t files = 0;  // how many of the list were there
};

// The files of `paths` that can be read, joined, cut to at most `cap` bytes
// and then to a multiple of `multiple`.
inline RealSet JoinFiles(std::initializer_list<const char*> paths, size_t cap, size_t multiple) {
  RealSet set;
  for (const char* path : paths) {
    if (set.bytes.size() >= cap) break;
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr) continue;
    uint8_t chunk[65536];
    size_t got = 0;
    const size_t before = set.bytes.size();
    while ((got = fread(chunk, 1, sizeof chunk, stream)) > 0) set.bytes.insert(set.bytes.end(), chunk, chunk + got);
    if (ferror(stream) != 0) set.bytes.resize(before);  // a file that cannot be read whole counts as missing
    else if (set.bytes.size() > before) ++set.files;
    fclose(stream);
  }
  if (set.bytes.size() > cap) set.bytes.resize(cap);
  set.bytes.resize(set.bytes.size() / multiple * multiple);
  return set;
}

// English text: the licence texts of base-files.
inline RealSet RealText(size_t cap, size_t multiple) {
  return JoinFiles({"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                    "/usr/share/common-licenses/LGPL-2.1", "/usr/share/common-licenses/LGPL-3",
                    "/usr/share/common-licenses/Apache-2.0", "/usr/share/common-licenses/MPL-2.0",
                    "/usr/share/common-licenses/MPL-1.1", "/usr/share/common-licenses/GFDL-1.3",
                    "/usr/share/common-licenses/GFDL-1.2", "/usr/share/common-licenses/Artistic",
                    "/usr/share/common-licenses/CC0-1.0", "/usr/share/common-licenses/GPL-1",
                    "/usr/share/common-licenses/LGPL-2", "/usr/share/common-licenses/BSD"},
                   cap, multiple);
}

// Programs: the shell first, then others that every such machine has (no
// two names of one file: /bin is /usr/bin on a merged system).
inline RealSet RealProgram(size_t cap, size_t multiple) {
  return JoinFiles({"/usr/bin/bash", "/usr/bin/perl", "/usr/bin/cmake", "/usr/bin/ls"}, cap, multiple);
}

// Already-packed data: gzip'd manual pages (of bash and of cmake, which the
// project's packages install).
inline RealSet RealPacked(size_t cap, size_t multiple) {
  return JoinFiles({"/usr/share/man/man7/cmake-modules.7.gz", "/usr/share/man/man7/cmake-commands.7.gz",
                    "/usr/share/man/man1/bash.1.gz", "/usr/share/man/man7/cmake-properties.7.gz",
                    "/usr/share/man/man7/cmake-variables.7.gz", "/usr/share/man/man1/cmake.1.gz"},
                   cap, multiple);
}

// Says what a real data set holds, once, before the benchmarks run.
inline void DescribeRealSet(const char* name, const RealSet& set) {
  if (set.bytes.empty()) {
    printf("real data \"%s\": none of its files are on this machine; not measured\n", name);
  } else {
    printf("real data \"%s\": %zu bytes from %zu files\n", name, set.bytes.size(), set.files);
  }
}

}  // namespace vbench
