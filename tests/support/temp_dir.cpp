/*
 * Gives a test a folder of its own, named at random under the system's temporary folder, and
 * deletes the whole tree when the object goes. Removal and copying report through error codes, so
 * neither a leftover file nor a failed copy throws.
 */
#include <filesystem>
#include <fstream>
#include <random>

#include "test_support.h"

namespace vtest {

TempDir::TempDir() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / ("vellum-test-" + std::to_string(random()));
    std::error_code error;
    // True only when the folder was newly made; a name already taken leads to another draw.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    error);
}

}  // namespace vtest
