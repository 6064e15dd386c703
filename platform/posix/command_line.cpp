// Finding the program of a Windows command line and splitting its
// arguments (see child_processes.h and command_line.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "command_line.h"

namespace vposix {
namespace {

// Turns a Windows command line into a program path and an argument list, without starting
// anything. FindProgram cuts candidate names out of the line and hands each to LookFor, which
// tries spellings and folders and asks the file system through Look. The offset it reports marks
// where the text for SplitArguments begins; the two share no state.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

enum class Found { kNothing, kFile, kFolder };

Found Look(const std::string& posixPath) {
  struct stat info;
  // Any failure of stat counts as nothing there, and whatever is not a folder counts as a file,
  // runnable or not.
  if (stat(posixPath.c_str(), &info) != 0) return Found::kNothing;
  return S_ISDIR(info.st_mode) ? Found::kFolder : Found::kFile;
}

std::string Absolute(const std::string& posixPath) {
  if (!posixPath.empty() && posixPath[0] == '/') return posixPath;
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return posixPath;
  return std::string(folder) + "/" + posixPath;
}

// The folders a name without a separator is looked for in: the program's,
// the working folder, then PATH.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string path(self, static_cast<size_t>(length));
    folders.push_back(path.substr(0, path.rfind('/')));
  }
  folders.push_back(".");
  if (const char* list = std::getenv("PATH")) {
    std::string paths(list);
    size_t start = 0;
    while (start <= paths.size()) {
      size_t end = paths.find(':', start);
      if (end == std::string::npos) end = paths.size();
      // Empty entries, as in "/bin::/usr/bin", are dropped; the working folder they stand for in
      // POSIX is already in the list.
      if (end > start) folders.push_back(paths.substr(start, end - start));
      start = end + 1;
    }
  }
  return folders;
}

// Looks for the Windows-form `name`: with ".exe" when its last component has
// no extension, then as written. Sets *program (absolute) for a file.
Found LookFor(const std::string& name, std::string* program) {
  // The colon counts too, so "C:tool" skips the folder search. Only the last component decides
  // about the extension: "dir.d\tool" still gets ".exe" tried first.
  const size_t lastSeparator = name.find_last_of("\\/:");
  const std::string last = lastSeparator == std::string::npos ? name : name.substr(lastSeparator + 1);
  std::vector<std::string> forms;
  if (last.find('.') == std::string::npos) forms.push_back(name + ".exe");
  forms.push_back(name);
  std::vector<std::string> folders;
  if (lastSeparator == std::string::npos) {
    folders = SearchFolders();
  } else {
    folders.push_back("");
  }
  Found best = Found::kNothing;
  for (const std::string& folder : folders) {
    for (const std::string& form : forms) {
      char posix[4096];
      if (!ToPosixPath(form.c_str(), posix, sizeof posix)) continue;
      const std::string path = folder.empty() ? std::string(posix) : folder + "/" + posix;
      const Found found = Look(path);
      if (found == Found::kFile) {
        *program = Absolute(path);
        return found;
      }
      // A folder is only remembered, since a later form or search folder may still hold a file; it
      // lets a quoted name fail with access denied instead of not found.
      if (found == Found::kFolder) best = found;
    }
  }
  return best;
}

}  // namespace

bool FindProgram(const char* commandLine, std::string* program, size_t* argumentsStart,
                 DWORD* error) {
  const std::string line(commandLine);
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    const Found found = LookFor(line.substr(1, close - 1), program);
    if (found != Found::kFile) {
      *error = found == Found::kFolder ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      return false;
    }
    *argumentsStart = close + 1;
    return true;
  }
  if (line.empty() || IsBlank(line[0])) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  // The end of the line counts as a last cut. For "C:\Program Files\x.exe -q" the first cut is at
  // 10, giving "C:\Program"; a folder of that name does not stop the search.
  for (size_t end = 0; end <= line.size(); ++end) {
    if (end < line.size() && !IsBlank(line[end])) continue;
    if (LookFor(line.substr(0, end), program) == Found::kFile) {
      *argumentsStart = end;
      return true;
    }
  }
  *error = ERROR_FILE_NOT_FOUND;
  return false;
}

std::vector<std::string> SplitArguments(const char* text) {
  std::vector<std::string> arguments;
  const char* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    std::string argument;
    bool quoted = false;
    while (*p != '\0' && (quoted || !IsBlank(*p))) {
      size_t backslashes = 0;
      while (p[backslashes] == '\\') ++backslashes;
      // Backslashes not followed by a quote are copied whole, and the loop condition is then
      // tested again because a blank or the end may follow them.
      if (p[backslashes] != '"') {
        argument.append(backslashes, '\\');
        p += backslashes;
        if (backslashes == 0) argument += *p++;
        continue;
      }
      argument.append(backslashes / 2, '\\');
      p += backslashes;
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash, and the quote is left to switch quoting.
      if (backslashes % 2 == 1) {
        argument += '"';
        ++p;
      } else if (quoted && p[1] == '"') {
        // The part stays quoted: "a""b c" is the single argument a"b c. A lone "" is opened and
        // closed by the other branch and yields an empty argument.
        argument += '"';
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace vposix
