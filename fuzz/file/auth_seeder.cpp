// Writes the seed corpus of fuzz_authenticate into the folder given: inputs
// (auth_input.h) that leave each archive as it is, change the bytes that do
// not count, and break the entry's block and data in the ways the check
// tells apart.
#include <string>
#include <vector>

#include "auth_input.h"
#include "file/format.h"
#include "fuzz_files.h"

namespace {

using vfuzzauth::kBlockMask;
using vfuzzauth::kWindowBefore;
using vfuzzauth::kWindowMask;

// An input for the archive `choice` with one block word and one run of
// window bytes changed (empty ones change nothing).
std::vector<uint8_t> Input(uint8_t choice, size_t blockByte, uint32_t blockMask,
                           size_t windowByte, const std::vector<uint8_t>& windowMask) {
  std::vector<uint8_t> input(kWindowMask, 0);
  input[0] = choice;
  vformat::Store32(&input[kBlockMask + blockByte], blockMask);
  if (!windowMask.empty()) {
    input.resize(kWindowMask + windowByte + windowMask.size(), 0);
    std::copy(windowMask.begin(), windowMask.end(), input.begin() + static_cast<std::ptrdiff_t>(kWindowMask + windowByte));
  }
  return input;
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  const size_t entry = kWindowBefore;  // the entry's first byte in the window
  const struct {
    const char* name;
    size_t blockByte;
    uint32_t blockMask;
    size_t windowByte;
    std::vector<uint8_t> windowMask;
  } seeds[] = {
      {"unchanged", vformat::kBlockOffset, 0, 0, {}},
      {"unread-bytes", vformat::kBlockOffset, 0, entry + vformat::kSignatureUnused, {1, 2, 3, 4}},
      {"unread-block-word", vformat::kBlockStoredSize, 0x5A5A5A5A, 0, {}},
      {"key-index", vformat::kBlockOffset, 0, entry + vformat::kSignatureKeyIndex, {1}},
      {"signature", vformat::kBlockOffset, 0, entry + vformat::kSignatureBytes, {0x80}},
      {"before-entry", vformat::kBlockOffset, 0, entry - 1, {1}},
      {"enciphered", vformat::kBlockFlags, vformat::BLOCK_ENCRYPTED, 0, {}},
      {"packed", vformat::kBlockFlags, vformat::BLOCK_IMPLODE, 0, {}},
      {"short", vformat::kBlockFileSize, 72 ^ vformat::kSignatureBytes, 0, {}},
      {"past-the-end", vformat::kBlockFileSize, 0x00010000, 0, {}},
      {"moved", vformat::kBlockOffset, 0x40, 0, {}},
  };
  for (uint8_t choice = 0; choice < 2; ++choice) {
    for (const auto& seed : seeds) {
      const std::string name = std::string(seed.name) + (choice == 0 ? "-created" : "-appended");
      if (!vfuzz::AddSeed(corpus, name, Input(choice, seed.blockByte, seed.blockMask,
                                              seed.windowByte, seed.windowMask))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
