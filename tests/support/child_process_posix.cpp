// Child processes on POSIX: fork and exec, output through a pipe.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace vtest {

namespace {
// `held`: the child loses the capabilities that override file permissions
// (dropped from its bounding set, so that a root child does not get them
// back at exec). Without the right to drop them there is nothing to drop
// for an ordinary user, so a failure is not an error.
ChildResult Run(const std::string& program, const std::vector<std::string>& arguments,
                const Environment& environment, bool held) {
  ChildResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return result;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (held) {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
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
                     const Environment& environment) {
  return Run(program, arguments, environment, false);
}

ChildResult RunChildHeldToPermissions(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment) {
  return Run(program, arguments, environment, true);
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

}  // namespace vtest
