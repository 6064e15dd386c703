// Writes the seed corpus of fuzz_command_list into the folder given: lists
// of the lines in list_archive.h, with each kind of line end.
#include <stdio.h>

#include <string>

#include "fuzz_files.h"
#include "list_archive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string ends[] = {"\r\n", "\n", "\r", std::string(1, '\0')};
  int count = 0;
  for (const std::string& end : ends) {
    std::string all;
    for (const char* line : vfuzzlist::kLines) {
      const std::string one = std::string(line) + end;
      all += one;
      const std::string path = folder + "/seed-" + std::to_string(count++);
      if (!vfuzz::SaveFile(path, reinterpret_cast<const uint8_t*>(one.data()), one.size())) return 1;
    }
    const std::string path = folder + "/seed-" + std::to_string(count++);
    if (!vfuzz::SaveFile(path, reinterpret_cast<const uint8_t*>(all.data()), all.size())) return 1;
  }
  // A line longer than a line may be.
  const std::string longLine = "execute setup.exe " + std::string(300, 'a') + "\r\n";
  return vfuzz::SaveFile(folder + "/seed-long", reinterpret_cast<const uint8_t*>(longLine.data()),
                         longLine.size())
             ? 0
             : 1;
}
