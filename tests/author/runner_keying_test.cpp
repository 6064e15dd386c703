// Keying a runner's bytes: the slots found (only whole slots of the layout),
// the slot filled with zeros after the key, copies filled alike, refusals
// that leave the bytes alone, and the PE checksum, against answers worked
// out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/format.h"
#include "file/key_slot.h"
#include "runner_keying.h"

namespace {

using vkeyslot::kKeySlotBytes;

// An empty slot as the build writes it: the magic, the room 2068 (0x814),
// length 0, zeros.
std::vector<uint8_t> EmptySlot() {
  std::vector<uint8_t> slot = {'O', 'R', 'K', 'E', 'Y', 'S', 'L', 0x1A, 0x14, 0x08, 0, 0, 0, 0, 0, 0};
  slot.resize(2084, 0);
  return slot;
}

// `before` bytes of 'R', the slot, `after` bytes of 'r'.
std::vector<uint8_t> Program(size_t before, const std::vector<uint8_t>& slot, size_t after) {
  std::vector<uint8_t> bytes(before, 'R');
  bytes.insert(bytes.end(), slot.begin(), slot.end());
  bytes.insert(bytes.end(), after, 'r');
  return bytes;
}

// `bytes` with `more` after them.
std::vector<uint8_t> Then(std::vector<uint8_t> bytes, const std::vector<uint8_t>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// The first `count` bytes of `bytes`.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// A key blob's stand-in of `size` bytes (the writer does not judge keys).
std::vector<uint8_t> Blob(size_t size) {
  std::vector<uint8_t> blob(size);
  for (size_t i = 0; i < size; ++i) blob[i] = static_cast<uint8_t>(i * 7 + 1);
  return blob;
}

TEST(RunnerKeying, OnlyWholeSlotsOfTheLayoutAreFound) {
  const auto changed = [](size_t at, uint8_t value) {
    std::vector<uint8_t> slot = EmptySlot();
    slot[at] = value;
    return slot;
  };
  std::vector<uint8_t> holding = EmptySlot();
  holding[12] = 3;  // a blob of 3 bytes
  holding[16] = holding[17] = holding[18] = 0xEE;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<size_t> slots;
  } cases[] = {
      {"an empty slot", Program(100, EmptySlot(), 50), {100}},
      {"a slot at the file's end", Program(3, EmptySlot(), 0), {3}},
      {"a slot holding 3 bytes", Program(0, holding, 10), {0}},
      {"two slots", Then(Program(10, EmptySlot(), 7), EmptySlot()), {10, 10 + kKeySlotBytes + 7}},
      {"a slot cut short", Cut(Program(10, EmptySlot(), 0), 10 + kKeySlotBytes - 1), {}},
      {"another room", Program(5, changed(8, 0x18), 5), {}},
      {"a length beyond the room", Program(5, changed(13, 0x09), 5), {}},
      {"a byte after the blob", Program(5, changed(2083, 1), 5), {}},
      {"a magic with one byte changed", Program(5, changed(7, 0x1B), 5), {}},
      {"no magic", std::vector<uint8_t>(5000, 0), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slots, vwriter::FindKeySlots(c.bytes)) << c.what;
  EXPECT_EQ(std::vector<uint8_t>({0xEE, 0xEE, 0xEE}),
            vwriter::KeySlotContent(Program(0, holding, 10), 0));
  EXPECT_TRUE(vwriter::KeySlotContent(Program(4, EmptySlot(), 0), 4).empty());
}

TEST(RunnerKeying, TheSlotTakesTheKeyAndZerosAfterIt) {
  std::vector<uint8_t> bytes = Program(700, EmptySlot(), 300);
  const std::vector<uint8_t> before = bytes;
  std::string error;
  ASSERT_TRUE(vwriter::KeyRunner(bytes, Blob(2068), error)) << error;
  EXPECT_EQ(2068u, vformat::Load32(bytes.data() + 700 + 12));
  EXPECT_EQ(Blob(2068), vwriter::KeySlotContent(bytes, 700));
  // A shorter key over a longer one leaves none of the longer one's bytes:
  // the same as keying the empty slot with it.
  ASSERT_TRUE(vwriter::KeyRunner(bytes, Blob(84), error)) << error;
  std::vector<uint8_t> direct = before;
  ASSERT_TRUE(vwriter::KeyRunner(direct, Blob(84), error)) << error;
  EXPECT_EQ(direct, bytes);
  EXPECT_EQ(Blob(84), vwriter::KeySlotContent(bytes, 700));
  // Nothing but the slot changed.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 700, bytes.begin()));
  EXPECT_TRUE(std::equal(before.end() - 300, before.end(), bytes.end() - 300));

  // Copies of the slot are filled alike.
  std::vector<uint8_t> copies = Then(Program(10, EmptySlot(), 90), EmptySlot());
  ASSERT_TRUE(vwriter::KeyRunner(copies, Blob(84), error)) << error;
  EXPECT_EQ(Blob(84), vwriter::KeySlotContent(copies, 10));
  EXPECT_EQ(Blob(84), vwriter::KeySlotContent(copies, 10 + kKeySlotBytes + 90));
}

TEST(RunnerKeying, RefusalsLeaveTheBytesAsTheyWere) {
  std::vector<uint8_t> holding = EmptySlot();
  holding[12] = 1;
  holding[16] = 9;
  const std::vector<uint8_t> differing = Then(EmptySlot(), holding);
  std::vector<uint8_t> brokenPe = Program(200, EmptySlot(), 0);
  brokenPe[0] = 'M';
  brokenPe[1] = 'Z';
  vformat::Store32(brokenPe.data() + 0x3C, 0x40);  // "RRRR" there, no "PE\0\0"
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> blob;
    const char* says;
  } cases[] = {
      {"no slot", std::vector<uint8_t>(3000, 'R'), Blob(84), "no key slot"},
      {"slots that differ", differing, Blob(84), "key slots differ"},
      {"a Windows program without its PE header", brokenPe, Blob(84), "PE header"},
      {"an empty key", Program(0, EmptySlot(), 0), {}, "fits the slot"},
      {"a key beyond the room", Program(0, EmptySlot(), 0), Blob(2069), "fits the slot"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    std::string error;
    EXPECT_FALSE(vwriter::KeyRunner(bytes, c.blob, error)) << c.what;
    EXPECT_NE(std::string::npos, error.find(c.says)) << c.what << ": " << error;
    EXPECT_EQ(c.bytes, bytes) << c.what;
  }
}

// A PE file of 512 bytes, by hand: "MZ" (word 0x5A4D), the header offset
// 0x40 at 0x3C, "PE\0\0" (word 0x4550) at 0x40, the optional header's size
// 0xE0 at 0x54, its magic 0x10B at 0x58, the checksum at 0x98. Its words add
// up to 0x5A4D + 0x40 + 0x4550 + 0xE0 + 0x10B = 0xA1C8.
std::vector<uint8_t> SmallPe(uint32_t checksum) {
  std::vector<uint8_t> bytes(512, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  bytes[0x40] = 'P';
  bytes[0x41] = 'E';
  bytes[0x54] = 0xE0;
  bytes[0x58] = 0x0B;
  bytes[0x59] = 0x01;
  vformat::Store32(bytes.data() + 0x98, checksum);
  return bytes;
}

TEST(RunnerKeying, ThePeChecksumFoldsItsCarriesAndAddsTheSize) {
  size_t field = 0;
  ASSERT_TRUE(vwriter::PeChecksumOffset(SmallPe(0), &field));
  EXPECT_EQ(0x98u, field);
  // The field's own value is not counted.
  EXPECT_EQ(0xA1C8u + 512u, vwriter::PeChecksum(SmallPe(0xDEADBEEF), field));
  // Two words of 0xFFFF: each carry folded back leaves the sum as it was.
  std::vector<uint8_t> carries = SmallPe(0);
  for (size_t at = 0x100; at < 0x104; ++at) carries[at] = 0xFF;
  EXPECT_EQ(0xA1C8u + 512u, vwriter::PeChecksum(carries, field));
  // An odd last byte is a word of its own.
  std::vector<uint8_t> odd = SmallPe(0);
  odd.push_back(0x07);
  EXPECT_EQ(0xA1C8u + 7u + 513u, vwriter::PeChecksum(odd, field));

  std::vector<uint8_t> shortHeader = SmallPe(0);
  shortHeader[0x54] = 0x40;  // an optional header that ends before the field
  std::vector<uint8_t> farHeader = SmallPe(0);
  farHeader[0x3C] = 0xF0;
  farHeader[0x3D] = 0x01;  // 0x1F0: the file ends inside the header
  for (const auto& bytes : {shortHeader, farHeader, Cut(SmallPe(0), 0x90)}) {
    EXPECT_FALSE(vwriter::PeChecksumOffset(bytes, &field));
  }
}

// A Windows runner's checksum is written anew when the linker set one, and
// stays 0 when it did not.
TEST(RunnerKeying, AWindowsRunnersChecksumFollowsItsBytes) {
  for (uint32_t linked : {0u, 0x1234u}) {
    std::vector<uint8_t> bytes = Then(SmallPe(linked), EmptySlot());
    std::string error;
    ASSERT_TRUE(vwriter::KeyRunner(bytes, Blob(84), error)) << error;
    const uint32_t written = vformat::Load32(bytes.data() + 0x98);
    if (linked == 0) {
      EXPECT_EQ(0u, written);
    } else {
      EXPECT_EQ(vwriter::PeChecksum(bytes, 0x98), written);
      EXPECT_NE(linked, written);
    }
  }
}

}  // namespace
