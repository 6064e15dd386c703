// Files of the fuzzers and their seeders: seed files, and the host file an
// archive fuzzer writes each input to (one per process in the temporary
// folder, named after the fuzzer).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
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

// The host file's path for the fuzzer `stem` in this process.
inline const std::string& HostPath(const char* stem) {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       (std::string(stem) + "." + std::to_string(GetCurrentProcessId()) + ".vlm"))
          .string();
  return path;
}

// Replaces the host file's bytes with the input; false when it cannot.
inline bool WriteHost(const char* stem, const uint8_t* data, size_t size) {
  return SaveFile(HostPath(stem), data, size);
}

}  // namespace vfuzz
