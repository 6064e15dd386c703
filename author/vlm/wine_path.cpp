// Windows paths under a Wine prefix: a drive letter through the prefix's
// dosdevices links.
#include "wine_path.h"

#include <filesystem>

#include "commands.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string WithSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

// A bare "C:" counts, but "C:file" does not: after the colon the path must end or go on with a
// separator, so what follows the drive is empty or starts with one.
bool HasDrive(const std::string& path) {
  const char letter = Lower(path.empty() ? '\0' : path[0]);
  return letter >= 'a' && letter <= 'z' && path.size() >= 2 && path[1] == ':' &&
         (path.size() == 2 || IsSeparator(path[2]));
}

// Sets `local` only on true and `error` only on false. A path without a drive passes with just its
// backslashes turned.
bool WineLocalPath(const std::string& path, const std::string& prefix, std::string& local,
                   std::string& error) {
  if (!HasDrive(path)) {
    local = WithSlashes(path);
    return true;
  }
  const char letter = Lower(path[0]);
  const std::string rest = WithSlashes(path.substr(2));
  if (prefix.empty()) {
    // Without a prefix only Z: resolves, as the file system's root: "Z:\srv\a" gives "/srv/a".
    if (letter == 'z') {
      local = rest.empty() ? "/" : rest;
      return true;
    }
    error = Printable(path) + ": " + static_cast<char>(letter - 'a' + 'A') +
            ": is a drive of a Wine prefix (give --prefix DIR or set WINEPREFIX)";
    return false;
  }
  const std::string link = prefix + "/dosdevices/" + letter + ":";
  std::error_code ignored;
  if (!std::filesystem::exists(link, ignored)) {
    error = Printable(path) + ": the Wine prefix " + Printable(prefix) + " has no drive " +
            static_cast<char>(letter - 'a' + 'A') + ": (no " + Printable(link) + ")";
    return false;
  }
  // Shown through the link's target: "/home/me/.wine/drive_c/Games", not
  // ".../dosdevices/c:/Games".
  std::string root = std::filesystem::canonical(link, ignored).string();
  // On failure `root` is empty, which would put the path under "/".
  if (ignored) root = link;
  // `rest` brings its own slash: "/" kept here would give "//srv".
  if (root == "/") root.clear();
  local = rest.empty() ? root + "/" : root + rest;
  return true;
}
