// Child processes on Windows: CreateProcessA, output through a pipe.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "import_patch_win32.h"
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

void WINAPI EchoDebuggerOutput(LPCSTR text) {
  if (text == nullptr) return;
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}
}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment, const std::string& workingFolder) {
  ChildResult result;
  // The output goes to a file, not a pipe: processes that the child's system
  // libraries start may inherit the handle and would hold a pipe open.
  char folder[MAX_PATH], outputPath[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "vco", 0, outputPath) == 0)
    return result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (output == INVALID_HANDLE_VALUE) return result;

  std::string commandLine = Quote(program);
  for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
  std::string block = EnvironmentBlock(environment);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                &block[0], workingFolder.empty() ? nullptr : workingFolder.c_str(),
                                &startup, &process);
  CloseHandle(output);
  if (started) {
    result.started = true;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // The child wrote in text mode; read it as text, as a C text stream would.
    std::ifstream in(outputPath, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < raw.size(); ++i)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) result.output += raw[i];
  }
  DeleteFileA(outputPath);
  return result;
}

ChildResult RunChildHeldToPermissions(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment,
                                      const std::string& workingFolder) {
  return RunChild(program, arguments, environment, workingFolder);
}

// With no debugger attached the system drops the output: the program's
// import of OutputDebugStringA is pointed at a function that writes it.
void ShowDebuggerOutput() {
  RedirectKernel32Import("OutputDebugStringA", reinterpret_cast<void*>(&EchoDebuggerOutput));
}

std::string SiblingProgram(const std::string& name) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name + ".exe";
}

const char* ProgramSuffix() { return ".exe"; }

bool MessageBoxAnswersFromEnvironment() { return false; }

uint64_t OwnStartTime() {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

}  // namespace vtest
