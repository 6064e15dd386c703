// Reading a Windows command line: the program it starts and its arguments
// (see child_processes.h). Internal to the layer and its tests.
#pragma once

#include <string>
#include <vector>

#include "vplatform.h"

namespace vposix {

// The program that `commandLine` starts, as a POSIX path (absolute), and
// where its arguments begin in the line; false with the Windows code (2, 5).
bool FindProgram(const char* commandLine, std::string* program, size_t* argumentsStart,
                 DWORD* error);

// The arguments of `text` as CommandLineToArgvW splits those after the first:
// blanks and tabs separate them outside quotes; 2n backslashes before '"'
// give n and the quote opens or closes a quoted part, 2n + 1 give n and a
// literal '"'; "" inside a quoted part is a literal '"'; other backslashes
// are literal.
std::vector<std::string> SplitArguments(const char* text);

}  // namespace vposix
