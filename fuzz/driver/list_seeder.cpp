// Writes the seed corpus of fuzz_command_list into the folder given: lists
// of the lines in list_archive.h and of each word's example in the runner's
// command table, with each kind of line end.
#include <iterator>
#include <string>
#include <vector>

#include "command_table.h"
#include "fuzz_files.h"
#include "list_archive.h"

namespace {

bool Seed(vfuzz::SeedCorpus& corpus) {
  const std::string ends[] = {"\r\n", "\n", "\r", std::string(1, '\0')};
  std::vector<const char*> lines(std::begin(vfuzzlist::kLines), std::end(vfuzzlist::kLines));
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) lines.push_back(vpatch::kCommandTable[i].example);
  int count = 0;
  for (const std::string& end : ends) {
    std::string all;
    for (const char* line : lines) {
      const std::string one = std::string(line) + end;
      all += one;
      if (!vfuzz::AddSeed(corpus, "seed-" + std::to_string(count++), one)) return false;
    }
    if (!vfuzz::AddSeed(corpus, "seed-" + std::to_string(count++), all)) return false;
  }
  // A line longer than a line may be.
  return vfuzz::AddSeed(corpus, "seed-long", "execute setup.exe " + std::string(300, 'a') + "\r\n");
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
