// The key slot as the build and vlm runner fill it: vpatch_test512 is built
// with the test key test512, vpatch_vlmkeyed is vpatch_keyless given that
// key by vlm runner at build time. Both carry the same slot (so the build's
// slot script and vlm's layout agree), and keying changed no byte of the
// keyless runner but the slot's and, in a Windows program, the header's
// checksum, which is that of the keyed file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/key_slot.h"
#include "runner_keying.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every slot of the program: its offset and its bytes.
std::vector<std::vector<uint8_t>> SlotsOf(const std::vector<uint8_t>& program,
                                          std::vector<size_t>* offsets = nullptr) {
  std::vector<std::vector<uint8_t>> slots;
  for (size_t at : vwriter::FindKeySlots(program)) {
    slots.emplace_back(program.begin() + static_cast<long>(at),
                       program.begin() + static_cast<long>(at + vkeyslot::kKeySlotBytes));
    if (offsets != nullptr) offsets->push_back(at);
  }
  return slots;
}

TEST(KeyedRunner, VlmAndTheBuildFillTheSlotAlike) {
  const std::vector<uint8_t> key = Bytes(std::string(VELLUM_DRIVER_KEYS) + "/test512.pub");
  ASSERT_EQ(84u, key.size());
  const std::vector<uint8_t> keyless = Bytes(vtest::SiblingProgram("vpatch_keyless"));
  const std::vector<uint8_t> built = Bytes(vtest::SiblingProgram("vpatch_test512"));
  const std::vector<uint8_t> keyed = Bytes(vtest::SiblingProgram("vpatch_vlmkeyed"));

  std::vector<size_t> offsets;
  const auto emptySlots = SlotsOf(keyless, &offsets);
  ASSERT_FALSE(emptySlots.empty());
  for (size_t at : offsets) EXPECT_TRUE(vwriter::KeySlotContent(keyless, at).empty());

  const auto builtSlots = SlotsOf(built);
  const auto keyedSlots = SlotsOf(keyed);
  ASSERT_FALSE(builtSlots.empty());
  EXPECT_EQ(emptySlots.size(), keyedSlots.size());
  for (const auto& slot : keyedSlots) EXPECT_EQ(builtSlots[0], slot);
  const uint8_t* blob = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(vkeyslot::KeySlotBlob(builtSlots[0].data(), vkeyslot::kKeySlotBytes, &blob, &length));
  EXPECT_EQ(key, std::vector<uint8_t>(blob, blob + length));

  // The keyed runner is the keyless one but for its slots and the checksum.
  ASSERT_EQ(keyless.size(), keyed.size());
  size_t checksum = keyless.size();
  const bool windows = vwriter::PeChecksumOffset(keyless, &checksum);
  for (size_t at = 0; at < keyless.size(); ++at) {
    bool inSlot = at >= checksum && at - checksum < 4;
    for (size_t slot : offsets) inSlot = inSlot || (at >= slot && at - slot < vkeyslot::kKeySlotBytes);
    if (!inSlot) {
      ASSERT_EQ(keyless[at], keyed[at]) << "at " << at;
    }
  }
  if (windows) {
    // The linker wrote the keyless runner's checksum; vlm, the keyed one's.
    EXPECT_NE(0u, vformat::Load32(keyless.data() + checksum));
    EXPECT_EQ(vwriter::PeChecksum(keyless, checksum), vformat::Load32(keyless.data() + checksum));
    EXPECT_EQ(vwriter::PeChecksum(keyed, checksum), vformat::Load32(keyed.data() + checksum));
    EXPECT_NE(vformat::Load32(keyless.data() + checksum), vformat::Load32(keyed.data() + checksum));
  }
}

}  // namespace
