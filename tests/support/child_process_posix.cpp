// Child processes on POSIX: fork and exec, output through a pipe. Everything
// the child needs is made before the fork, so that the child calls only
// dup2, prctl, execve and _exit: safe while other threads start children too.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "test_support.h"

extern char** environ;

namespace vtest {

namespace {
// The current environment with the given variables added or replaced.
std::vector<std::string> EnvironmentWith(const Environment& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& change : changes)
      replaced = replaced || std::strncmp(*entry, (change.first + "=").c_str(),
                                          change.first.size() + 1) == 0;
    if (!replaced) entries.push_back(*entry);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// `held`: the child loses the capabilities that override file permissions
// (dropped from its bounding set, so that a root child does not get them
// back at exec). Without the right to drop them there is nothing to drop
// for an ordinary user, so a failure is not an error.
ChildResult Run(const std::string& program, const std::vector<std::string>& arguments,
                const Environment& environment, const std::string& workingFolder, bool held) {
  ChildResult result;
  std::vector<std::string> argumentTexts = {program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = EnvironmentWith(environment);
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);
  // Close-on-exec, so that children started at the same time on other
  // threads do not hold this child's pipe open.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return result;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(127);
    if (held) {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment, const std::string& workingFolder) {
  return Run(program, arguments, environment, workingFolder, false);
}

ChildResult RunChildHeldToPermissions(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment,
                                      const std::string& workingFolder) {
  return Run(program, arguments, environment, workingFolder, true);
}

// Our layer writes debugger output to standard error on this setting.
void ShowDebuggerOutput() { setenv("VELLUM_DEBUG_OUTPUT", "1", 1); }

std::string SiblingProgram(const std::string& name) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return name;
  std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

const char* ProgramSuffix() { return ""; }

bool MessageBoxAnswersFromEnvironment() { return true; }

uint64_t OwnStartTime() {
  // Field 22 of /proc/self/stat, counted after the name in parentheses
  // (which may hold blanks): the start in clock ticks since boot.
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 22) return std::stoull(field);
  }
  return 0;
}

}  // namespace vtest
