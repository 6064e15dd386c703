// A CD-ROM folder natively: a temporary folder named in VELLUM_CDROM_PATHS.
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "test_support.h"

namespace vtest {

// Creates a randomly named temporary folder and puts it first in VELLUM_CDROM_PATHS for the
// object's lifetime, then restores the variable and deletes the folder. The variable is
// process-wide, so overlapping objects must end in reverse order.
CdRomDir::CdRomDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path candidate = base / ("vellum-cd-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      break;
    }
  }
  const char* setting = getenv("VELLUM_CDROM_PATHS");
  hadSetting_ = setting != nullptr;
  if (hadSetting_) savedSetting_ = setting;
  // An empty old setting is not appended, which avoids a trailing colon.
  const std::string paths = hadSetting_ && !savedSetting_.empty() ? path_ + ":" + savedSetting_ : path_;
  setenv("VELLUM_CDROM_PATHS", paths.c_str(), 1);
}

CdRomDir::~CdRomDir() {
  // A variable that was set but empty becomes empty again, not unset.
  if (hadSetting_) {
    setenv("VELLUM_CDROM_PATHS", savedSetting_.c_str(), 1);
  } else {
    unsetenv("VELLUM_CDROM_PATHS");
  }
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string CdRomDir::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

}  // namespace vtest
