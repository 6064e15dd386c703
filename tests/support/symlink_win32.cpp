// Symbolic links under Wine. Its CreateSymbolicLinkA reports success and
// makes nothing, and it supports no junctions (FSCTL_SET_REPARSE_POINT fails
// with 50), but it starts Unix programs: ln and rm, in the link's folder,
// make and remove a Unix link there. Wine does not hand back their exit
// code, so the link's presence (or absence) afterwards is the result.
#include <windows.h>

#include <string>

#include "test_support.h"

namespace vtest {
namespace {

// The folder part of `path` and its last component.
void Split(const std::string& path, std::string* folder, std::string* name) {
  const size_t separator = path.find_last_of("\\/");
  *folder = separator == std::string::npos ? "." : path.substr(0, separator);
  *name = separator == std::string::npos ? path : path.substr(separator + 1);
}

// Runs the Unix program `commandLine` in `folder` and waits for it.
bool RunUnix(std::string commandLine, const std::string& folder) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Waits a while for the entry at `path` to be there (or gone): the Unix
// program may still be at work when its Windows process has ended.
bool Settles(const std::string& path, bool there) {
  for (int i = 0; i < 200; ++i) {
    if ((GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) == there) return true;
    Sleep(10);
  }
  return false;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  std::string folder, name;
  Split(link, &folder, &name);
  return RunUnix("Z:\\bin\\ln -s " + Quoted(target) + " " + Quoted(name), folder) &&
         Settles(link, true);
}

bool RemoveSymbolicLink(const std::string& link) {
  std::string folder, name;
  Split(link, &folder, &name);
  return RunUnix("Z:\\bin\\rm -f " + Quoted(name), folder) && Settles(link, false);
}

}  // namespace vtest
