// Windows-form paths on a POSIX file system.
//
// Four things separate a Windows path from a POSIX one here:
// - the separator: '\' (and '/', which Windows takes as well) becomes '/';
// - the root: a path that begins with a separator names the root of the
//   drive. With the setting VELLUM_ROOT (a POSIX folder) that root is the
//   folder, and ".." never climbs above it, as it never climbs above a
//   drive's root on Windows. Without the setting the root is "/";
// - case: Windows finds a name without regard to ASCII case. When the path
//   does not exist as written, each component is looked up in its folder:
//   as written first, else the first entry in byte order that matches it
//   without regard to case. From the first component that matches nothing
//   on, the rest is kept as written (a file about to be created). A
//   folder's names are read once and kept while the system reports its
//   changes (folder_names.cpp), not read again for each new file;
// - trailing dots and blanks: Windows drops them from the last component
//   ("keep.txt." names "keep.txt", "a . ." names "a"), by its name rules
//   (name_rules.h). A last component with a wildcard is a search pattern,
//   which keeps them.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files_internal.h"
#include "folder_names.h"
#include "name_rules.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The root folder from VELLUM_ROOT without a trailing '/', or "" when unset.
std::string RootFolder() {
  const char* setting = std::getenv("VELLUM_ROOT");
  if (setting == nullptr) return "";
  std::string root(setting);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// `path` with each component that is missing as written replaced by its
// match in its folder (see the top of the file).
std::string ResolveCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string resolved;
  size_t start = 0;
  while (start < path.size() && path[start] == '/') resolved += path[start++];
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    std::string folder = resolved;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!part.empty() && part != "." && part != ".." && !Exists(resolved + part)) {
      const std::string match = vposix::FolderEntryIgnoringCase(folder, part);
      if (match.empty()) return resolved + path.substr(start);
      resolved += match;
    } else {
      resolved += part;
    }
    if (end < path.size()) resolved += '/';
    start = end + 1;
  }
  return resolved;
}

// `path` ('/' between components) without the trailing dots and blanks of
// its last component.
void DropTrailingDotsAndBlanks(std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (path.find_first_of("*?", start) != std::string::npos) return;
  path.resize(start + vnames::KeptLength(path.c_str() + start, path.size() - start));
}

bool CopyOut(const std::string& text, char* out, size_t size) {
  if (text.size() >= size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

namespace vposix {

bool ToPosixPath(const char* windowsPath, char* out, size_t size) {
  if (windowsPath == nullptr || out == nullptr || size == 0) return false;
  std::string path(windowsPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  DropTrailingDotsAndBlanks(path);
  const std::string root = RootFolder();
  if (!root.empty() && !path.empty() && path[0] == '/') path = root + NormalizedRootedPath(path, '/');
  return CopyOut(ResolveCase(path), out, size);
}

std::string NormalizedRootedPath(const std::string& path, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += separator + part;
  if (result.empty() || (!path.empty() && path.back() == separator)) result += separator;
  return result;
}

bool ToWindowsPath(const char* posixPath, char* out, size_t size) {
  if (posixPath == nullptr || out == nullptr || size == 0) return false;
  std::string path(posixPath);
  const std::string root = RootFolder();
  if (!root.empty() && path.compare(0, root.size(), root) == 0 &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    path = path.size() == root.size() ? "/" : path.substr(root.size());
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return CopyOut(path, out, size);
}

}  // namespace vposix
