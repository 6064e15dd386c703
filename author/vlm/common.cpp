// What the commands share: failure messages and opening archives.
#include <stdio.h>

#include <filesystem>

#include "commands.h"

int Fail(const std::string& message) {
  fprintf(stderr, "vlm: %s\n", message.c_str());
  return 1;
}

std::string ErrorText(uint32_t code) {
  // The library's texts of its own codes are their symbolic names.
  if (code == VELLUM_ERROR_NOT_ARCHIVE) return "the file holds no usable archive";
  char text[512];
  if (!VErrGetErrorStr(code, text, sizeof text)) {
    snprintf(text, sizeof text, "error 0x%08X", code);
  }
  std::string result = text;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

HANDLE OpenArchiveOrFail(const std::string& path) {
  // The library takes paths in Windows form, and would look for a relative
  // name that is not in the working folder beside the program: a tool's
  // user means the working folder only.
  std::error_code ignored;
  std::string name = std::filesystem::absolute(path, ignored).string();
  if (name.empty()) name = path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(name.c_str(), 0, 0, &archive)) {
    const uint32_t code = GetLastError();
    Fail(path + ": " + ErrorText(code));
    return nullptr;
  }
  return archive;
}
