// The command line of an "execute " line. Started unquoted, a program path
// with blanks would start the first program its blank-delimited prefixes
// name (C:\Program Files\Game\setup.exe first tries C:\Program.exe), so the
// program part is quoted and the rest of the argument follows as written.
#include "driver.h"

namespace vpatch {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether install directory + "\" + the first `length` characters of
// `argument`, as written or with ".exe", names an existing file.
bool NamesFile(const char* installDirectory, const char* argument, uint32_t length) {
  char program[kPathSize];
  if (length >= sizeof program) return false;
  VStrCopy(program, argument, length + 1);
  for (const char* suffix : {"", ".exe"}) {
    char path[kPathSize];
    if (!ComposeText(path, sizeof path, {installDirectory, "\\", program, suffix})) continue;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ProgramEntry(const char* installDirectory, const char* argument, char* entry, uint32_t size,
                  char* program) {
  // The program part is argument[begin, end); the rest starts at `rest`.
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t rest = 0;
  const uint32_t length = VStrLen(argument);
  if (argument[0] == '"') {
    begin = 1;
    const char* close = VStrChr(argument + 1, '"', FALSE);
    end = close != nullptr ? static_cast<uint32_t>(close - argument) : length;
    rest = close != nullptr ? end + 1 : length;
  } else {
    uint32_t firstWord = 0;
    while (firstWord < length && !IsBlank(argument[firstWord])) ++firstWord;
    end = firstWord;
    for (uint32_t candidate = 0; candidate <= length; ++candidate) {
      if (candidate < length && !IsBlank(argument[candidate])) continue;
      if (candidate > 0 && !IsBlank(argument[candidate - 1]) &&
          NamesFile(installDirectory, argument, candidate)) {
        end = candidate;
        break;
      }
    }
    rest = end;
  }
  char name[kPathSize];
  char path[kPathSize];
  if (end - begin >= sizeof name) return false;
  VStrCopy(name, argument + begin, end - begin + 1);
  // The program's path must fit a path buffer; the arguments need not.
  if (!ComposeText(path, sizeof path, {installDirectory, "\\", name})) {
    entry[0] = '\0';
    return false;
  }
  if (program != nullptr) VStrCopy(program, path, kPathSize);
  return ComposeText(entry, size, {"\"", path, "\"", argument + rest});
}

}  // namespace vpatch
