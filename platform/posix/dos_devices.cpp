// DOS device names in paths: a path whose last component is a device name
// ("x\nul.txt", "CON", "x\com1.log") names the device, not a file in its
// folder (name_rules.h tells which names those are). Of the devices only NUL
// is here: it is the null device. The console names are refused as a process
// without a console refuses them, and the serial, parallel, auxiliary and
// printer devices are absent, as on a system without those ports.
#include <sys/stat.h>

#include <string>

#include "files_internal.h"
#include "name_rules.h"

namespace vposix {

DevicePath DeviceOfPath(LPCSTR path) {
  if (path == nullptr) return DevicePath::kFile;
  const std::string text(path);
  const size_t separator = text.find_last_of("\\/");
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  const vnames::Device device = vnames::DeviceOf(text.c_str() + start, text.size() - start);
  if (device == vnames::Device::kNone) return DevicePath::kFile;
  // The device is found only from a folder that is there.
  if (separator != std::string::npos) {
    const std::string folder = text.substr(0, separator == 0 ? 1 : separator);
    char posixFolder[4096];
    struct stat info;
    if (!ToPosixPath(folder.c_str(), posixFolder, sizeof posixFolder) ||
        stat(posixFolder, &info) != 0 || !S_ISDIR(info.st_mode)) {
      return DevicePath::kMissingFolder;
    }
  }
  switch (device) {
    case vnames::Device::kNull:
      return DevicePath::kNull;
    case vnames::Device::kConsole:
    case vnames::Device::kConsoleInput:
    case vnames::Device::kConsoleOutput:
      return DevicePath::kConsole;
    default:
      return DevicePath::kAbsent;
  }
}

}  // namespace vposix
