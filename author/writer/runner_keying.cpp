// Keying a built runner (see runner_keying.h).
//
// Format notes. A PE file begins with "MZ"; the word at 0x3C is the offset
// of its "PE\0\0" signature, which the 20-byte file header follows (its
// optional header's size at offset 16 of it), then the optional header,
// whose checksum lies at its offset 64 in both the 32- and 64-bit forms.
#include "runner_keying.h"

#include <string.h>

#include <algorithm>

#include "file/key_slot.h"

namespace vwriter {

namespace {

constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kFileHeaderBytes = 20;
constexpr size_t kOptionalSizeField = 16;  // in the file header
constexpr size_t kChecksumField = 64;      // in the optional header

bool IsSlotAt(const std::vector<uint8_t>& bytes, size_t at) {
  using namespace vkeyslot;
  if (bytes.size() - at < kKeySlotBytes) return false;
  const uint8_t* slot = bytes.data() + at;
  if (vformat::Load32(slot + kRoomOffset) != kKeySlotRoom) return false;
  const uint32_t length = vformat::Load32(slot + kLengthOffset);
  if (length > kKeySlotRoom) return false;
  const uint8_t* rest = slot + kBlobOffset + length;
  return std::all_of(rest, slot + kKeySlotBytes, [](uint8_t byte) { return byte == 0; });
}

}  // namespace

std::vector<size_t> FindKeySlots(const std::vector<uint8_t>& bytes) {
  using vkeyslot::kKeySlotMagic;
  std::vector<size_t> slots;
  const uint8_t* start = bytes.data();
  const uint8_t* end = start + bytes.size();
  for (const uint8_t* at = start;; ++at) {
    at = std::search(at, end, kKeySlotMagic, kKeySlotMagic + sizeof kKeySlotMagic);
    if (at == end) break;
    if (IsSlotAt(bytes, static_cast<size_t>(at - start))) slots.push_back(static_cast<size_t>(at - start));
  }
  return slots;
}

std::vector<uint8_t> KeySlotContent(const std::vector<uint8_t>& bytes, size_t offset) {
  const uint8_t* slot = bytes.data() + offset;
  const uint32_t length = vformat::Load32(slot + vkeyslot::kLengthOffset);
  const uint8_t* blob = slot + vkeyslot::kBlobOffset;
  return std::vector<uint8_t>(blob, blob + length);
}

bool SlotsAgree(const std::vector<uint8_t>& bytes, const std::vector<size_t>& slots) {
  for (size_t slot : slots) {
    if (memcmp(bytes.data() + slot, bytes.data() + slots[0], vkeyslot::kKeySlotBytes) != 0) {
      return false;
    }
  }
  return true;
}

bool PeChecksumOffset(const std::vector<uint8_t>& bytes, size_t* offset) {
  if (bytes.size() < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const size_t pe = vformat::Load32(bytes.data() + kPeOffsetField);
  if (pe > bytes.size() || bytes.size() - pe < 4 + kFileHeaderBytes) return false;
  if (memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return false;
  const size_t optional = pe + 4 + kFileHeaderBytes;
  const size_t optionalSize = vformat::Load16(bytes.data() + pe + 4 + kOptionalSizeField);
  if (optionalSize < kChecksumField + 4 || bytes.size() - optional < kChecksumField + 4) return false;
  *offset = optional + kChecksumField;
  return true;
}

uint32_t PeChecksum(const std::vector<uint8_t>& bytes, size_t checksumOffset) {
  // The field's own bytes count as zeros, wherever it lies.
  const auto byte = [&](size_t at) -> uint32_t {
    if (at >= bytes.size() || (at >= checksumOffset && at - checksumOffset < 4)) return 0;
    return bytes[at];
  };
  uint32_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    sum += byte(at) | (byte(at + 1) << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(bytes.size());
}

bool KeyRunner(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& blob, std::string& error) {
  if (blob.empty() || blob.size() > vkeyslot::kKeySlotRoom) {
    error = "a key blob of 1 to " + std::to_string(vkeyslot::kKeySlotRoom) + " bytes fits the slot";
    return false;
  }
  const std::vector<size_t> slots = FindKeySlots(bytes);
  if (slots.empty()) {
    error = "it holds no key slot";
    return false;
  }
  if (!SlotsAgree(bytes, slots)) {
    error = "its " + std::to_string(slots.size()) + " key slots differ (copies of one are alike)";
    return false;
  }
  size_t checksum = 0;
  const bool windows = bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
  if (windows && !PeChecksumOffset(bytes, &checksum)) {
    error = "it begins as a Windows program but its PE header is not whole";
    return false;
  }
  for (size_t at : slots) {
    uint8_t* slot = bytes.data() + at;
    vformat::Store32(slot + vkeyslot::kLengthOffset, static_cast<uint32_t>(blob.size()));
    memcpy(slot + vkeyslot::kBlobOffset, blob.data(), blob.size());
    memset(slot + vkeyslot::kBlobOffset + blob.size(), 0, vkeyslot::kKeySlotRoom - blob.size());
  }
  if (windows && vformat::Load32(bytes.data() + checksum) != 0) {
    vformat::Store32(bytes.data() + checksum, PeChecksum(bytes, checksum));
  }
  return true;
}

}  // namespace vwriter
