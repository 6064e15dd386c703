// Child processes on Windows: CreateProcessA, output through a pipe.
#include <windows.h>

#include <string>

#include "test_support.h"

namespace vtest {
namespace {
// The current environment block with the given variables added or replaced.
std::string EnvironmentBlock(const Environment& changes) {
  std::string block;
  char* current = GetEnvironmentStringsA();
  for (const char* entry = current; *entry != '\0'; entry += strlen(entry) + 1) {
    std::string text(entry);
    bool replaced = false;
    for (const auto& change : changes)
      replaced = replaced || _strnicmp(text.c_str(), (change.first + "=").c_str(),
                                       change.first.size() + 1) == 0;
    if (!replaced) block += text + '\0';
  }
  FreeEnvironmentStringsA(current);
  for (const auto& [name, value] : changes) block += name + "=" + value + '\0';
  return block + '\0';
}

std::string Quote(const std::string& argument) {
  return "\"" + argument + "\"";
}
}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine = Quote(program);
  for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
  std::string block = EnvironmentBlock(environment);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                &block[0], nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  result.started = true;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
    result.output.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

std::string SiblingProgram(const std::string& name) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name + ".exe";
}

const char* ProgramSuffix() { return ".exe"; }

bool MessageBoxAnswersFromEnvironment() { return false; }

}  // namespace vtest
