// The entry of a program written for the Windows GUI entry point: the
// process starts here and runs WinMain with the instance of the program, no
// previous instance, its arguments as one command line and SW_SHOWDEFAULT.
// WinMain's result is the exit code; the run-time's exit handling runs after
// it as on Windows.
#include <string>

#include "vplatform.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    const std::string argument(argv[i]);
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    commandLine += quote ? "\"" + argument + "\"" : argument;
  }
  return WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], SW_SHOWDEFAULT);
}
