// What the commands share: failure messages and opening archives.
#include <stdio.h>

#include <filesystem>

#include "commands.h"
#include "file/format.h"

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

void AddNames(const std::string& text, std::vector<std::string>& names) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool StoredNames(HANDLE archive, std::vector<std::string>& names, std::string& error) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, vformat::kNameListFile, 0, &file)) {
    error = GetLastError() == ERROR_FILE_NOT_FOUND
                ? "the archive stores no list of names; give one with --names"
                : "the archive's list of names cannot be read (" + ErrorText(GetLastError()) +
                      "); give one with --names";
    return false;
  }
  const uint32_t size = VFileGetFileSize(file, nullptr);
  std::string text(size, '\0');
  uint32_t got = 0;
  const BOOL read = size == 0 || VFileReadFile(file, &text[0], size, &got, nullptr);
  VFileCloseFile(file);
  if (!read) {
    error = "the archive's list of names is cut short";
    return false;
  }
  AddNames(text, names);
  return true;
}
