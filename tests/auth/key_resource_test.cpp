// The key resource as the check finds it: this program is built with the
// 512-bit test key in its key slot, the resource "ORRERYKEY" of type 256.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "file/key_slot.h"
#include "signed_fixture.h"

namespace {

TEST(KeyResource, TheProgramCarriesTheKeyBlob) {
  const std::vector<uint8_t> blob = vfixture::Load(vauth::KeyPath("test512.pub"));
  ASSERT_EQ(blob.size(), 84u);
  HRSRC found = FindResourceA(nullptr, "ORRERYKEY", "#256");
  ASSERT_NE(found, nullptr);
  // Names compare without regard to case; a type may be given as a number.
  EXPECT_EQ(FindResourceA(GetModuleHandleA(nullptr), "orreryKey", MAKEINTRESOURCEA(256)), found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const void* data = LockResource(loaded);
  ASSERT_NE(data, nullptr);
  // The slot: its one size, "ORKEYSL" 0x1A, the room of a 16384-bit key's
  // blob (2068 = 0x814 bytes), the blob's length, the blob, zeros.
  ASSERT_EQ(SizeofResource(nullptr, found), 2084u);
  const auto* slot = static_cast<const uint8_t*>(data);
  const uint8_t header[] = {'O', 'R', 'K', 'E', 'Y', 'S', 'L', 0x1A, 0x14, 0x08, 0, 0, 84, 0, 0, 0};
  EXPECT_EQ(memcmp(slot, header, sizeof header), 0);
  EXPECT_EQ(memcmp(slot + sizeof header, blob.data(), blob.size()), 0);
  for (size_t at = sizeof header + blob.size(); at < 2084; ++at) ASSERT_EQ(slot[at], 0) << at;
  const uint8_t* held = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(vkeyslot::KeySlotBlob(slot, 2084, &held, &length));
  EXPECT_EQ(held, slot + sizeof header);
  EXPECT_EQ(length, blob.size());
  FreeResource(loaded);
}

// The runner's reading of its slot: a key only from a slot of the layout
// that holds one; an empty slot, or bytes of another size or room, is a
// runner without a key.
TEST(KeyResource, OnlyASlotOfTheLayoutHoldingAKeyGivesOne) {
  const auto slot = [](uint32_t room, uint32_t length) {
    std::vector<uint8_t> bytes(vkeyslot::kKeySlotBytes, 0);
    vformat::Store32(bytes.data() + 8, room);
    vformat::Store32(bytes.data() + 12, length);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t size;
    bool key;
  } cases[] = {
      {"a key of 84 bytes", slot(2068, 84), 2084, true},
      {"a key that fills the room", slot(2068, 2068), 2084, true},
      {"an empty slot", slot(2068, 0), 2084, false},
      {"a length beyond the room", slot(2068, 2069), 2084, false},
      {"another room", slot(2072, 84), 2084, false},
      {"a resource one byte short", slot(2068, 84), 2083, false},
  };
  for (const auto& c : cases) {
    const uint8_t* blob = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(c.key, vkeyslot::KeySlotBlob(c.bytes.data(), c.size, &blob, &length)) << c.what;
    if (c.key) {
      EXPECT_EQ(blob, c.bytes.data() + 16) << c.what;
      EXPECT_EQ(length, vformat::Load32(c.bytes.data() + 12)) << c.what;
    }
  }
}

TEST(KeyResource, MissingNamesAndTypes) {
  EXPECT_EQ(FindResourceA(nullptr, "NOSUCHKEY", "#256"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "ORRERYKEY", "#257"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

}  // namespace
