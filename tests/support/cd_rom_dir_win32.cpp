// A CD-ROM folder on Windows: a new folder on the first CD-ROM drive.
#include <windows.h>

#include <filesystem>
#include <random>

#include "test_support.h"

namespace vtest {

// Makes a randomly named folder on the first CD-ROM drive from D to Z that accepts one, and
// deletes it with its contents at the end. With no such drive the path stays empty.
CdRomDir::CdRomDir() {
  for (char letter = 'D'; letter <= 'Z' && path_.empty(); ++letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (GetDriveTypeA(root) != DRIVE_CDROM) continue;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = std::string(root) + "vellum-cd-" + std::to_string(random());
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        break;
      }
    }
  }
}

CdRomDir::~CdRomDir() {
  // Nothing was created, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string CdRomDir::File(const std::string& name) const { return path_ + "\\" + name; }

}  // namespace vtest
