// Files of the fuzzers and their seeders: seed files and the seeders' entry,
// and the host file an archive fuzzer writes each input to (one per process
// in the memory-backed folder, named after the fuzzer).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vapi.h"

namespace vfuzz {

// Writes the bytes to `path`, replacing the file; false when it cannot.
inline bool SaveFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* stream = fopen(path.c_str(), "wb");
  if (stream == nullptr) return false;
  const bool written = size == 0 || fwrite(data, 1, size, stream) == size;
  return fclose(stream) == 0 && written;
}

inline bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return SaveFile(path, bytes.data(), bytes.size());
}

// ---- Seeders -------------------------------------------------------------------
// The folder a seeder writes its seed corpus into, and how many seeds it holds.
struct SeedCorpus {
  std::string folder;
  int written;
};

// Writes the seed `name` into the corpus. False, said on standard error,
// when it cannot be written.
inline bool AddSeed(SeedCorpus& corpus, const std::string& name, const uint8_t* data,
                    size_t size) {
  const std::string path = corpus.folder + "/" + name;
  if (!SaveFile(path, data, size)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  ++corpus.written;
  return true;
}

inline bool AddSeed(SeedCorpus& corpus, const std::string& name, const std::vector<uint8_t>& bytes) {
  return AddSeed(corpus, name, bytes.data(), bytes.size());
}

inline bool AddSeed(SeedCorpus& corpus, const std::string& name, const std::string& text) {
  return AddSeed(corpus, name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A seeder's main: takes the corpus folder as the one argument, makes it
// when it is missing, and has `seed` write the seeds into it (a seed that
// cannot be made is said on standard error by `seed`, and makes it return
// false). Returns main's status: 0 with the count of seeds said on standard
// output, 1 when the folder cannot be made or `seed` fails, 2 for a call
// without exactly one argument.
inline int SeederMain(int argc, char** argv, bool (*seed)(SeedCorpus& corpus)) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  SeedCorpus corpus{argv[1], 0};
  std::error_code error;
  std::filesystem::create_directories(corpus.folder, error);
  if (error) {
    fprintf(stderr, "cannot make %s: %s\n", corpus.folder.c_str(), error.message().c_str());
    return 1;
  }
  if (!seed(corpus)) return 1;
  printf("%d seeds written into %s\n", corpus.written, corpus.folder.c_str());
  return 0;
}

// ---- Files the fuzzers write per input -----------------------------------------
// Where a fuzzer keeps the files it writes for each input: /dev/shm, memory
// that the flushes of replaced files do not wait for, where the system has
// it; the temporary folder otherwise.
inline const std::filesystem::path& MemoryFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const std::filesystem::path shared("/dev/shm");
    return std::filesystem::is_directory(shared, error) ? shared
                                                       : std::filesystem::temp_directory_path();
  }();
  return folder;
}

// A name for the fuzzer `stem` in this process: the stem, the process id and
// the suffix, in the memory folder.
inline std::filesystem::path ProcessPath(const char* stem, const char* suffix) {
  return MemoryFolder() / (std::string(stem) + "." + std::to_string(GetCurrentProcessId()) + suffix);
}

// The host file's path for the archive fuzzer `stem` in this process.
inline const std::string& HostPath(const char* stem) {
  static const std::string path = ProcessPath(stem, ".vlm").string();
  return path;
}

// Replaces the host file's bytes with the input; false when it cannot.
inline bool WriteHost(const char* stem, const uint8_t* data, size_t size) {
  return SaveFile(HostPath(stem), data, size);
}

}  // namespace vfuzz
