// Running vlm as its users do, and the file helpers its tests share.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace vlmtest {

namespace fs = std::filesystem;

// vlm, built beside the test, with these arguments.
inline vtest::ChildResult Vlm(const std::vector<std::string>& arguments) {
  return vtest::RunChild(vtest::SiblingProgram("vlm"), arguments);
}

// Writes a file, making its folders.
inline void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file's bytes, or "" when it cannot be read.
inline std::string Read(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace vlmtest
