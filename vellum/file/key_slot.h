// The key slot: the public key a runner trusts for archive signatures, held
// in the resource "ORRERYKEY" of type 256 that every program of the build
// carries. The resource has one fixed size whether it holds a key or not, so
// that a built runner (a released vpatch.exe or vpatch) is given its key
// afterwards by rewriting the slot's bytes in place (vlm runner): no section,
// table or offset of the program moves. The build fills the same slot when
// it is given a key (VELLUM_SIGNING_KEY; resources/key_slot.cmake writes it),
// so a runner keyed either way holds the same bytes there and checks alike.
//
// Format notes (little-endian words):
//    0  magic    kKeySlotMagic: where a tool finds the slot in a program's
//                bytes. The runner finds its slot by the resource's name
//                and never compares the magic, so the magic stands in a
//                runner's bytes only once, in the slot.
//    8  room     kKeySlotRoom: the bytes kept for the key. A resource of
//                another size or room is no slot of this layout: no key.
//   12  length   the key blob's bytes; 0 for an empty slot (no key).
//   16  blob     the PUBLICKEYBLOB (vlm keygen's NAME.pub), then zeros to
//                the slot's end.
// The room is that of the longest blob vlm keygen makes: a key of 16384
// bits, the most the systems' providers import for signatures.
#pragma once

#include <stdint.h>

#include "file/format.h"

namespace vkeyslot {

constexpr uint8_t kKeySlotMagic[8] = {'O', 'R', 'K', 'E', 'Y', 'S', 'L', 0x1A};
constexpr uint32_t kMagicOffset = 0;
constexpr uint32_t kRoomOffset = 8;
constexpr uint32_t kLengthOffset = 12;
constexpr uint32_t kBlobOffset = 16;
// The most bits of a key the slot holds, and its blob's size: the 20 bytes
// of the blob's header and the modulus.
constexpr uint32_t kMaxKeyBits = 16384;
constexpr uint32_t kBlobHeaderBytes = 20;
constexpr uint32_t kKeySlotRoom = kBlobHeaderBytes + kMaxKeyBits / 8;
constexpr uint32_t kKeySlotBytes = kBlobOffset + kKeySlotRoom;

// The key blob the slot `slot` of `size` bytes holds: true with *blob and
// *length set when it is a slot of this layout holding a key of 1 to
// kKeySlotRoom bytes; false (no key) for an empty slot and for bytes of
// another size or layout. Reads the slot's header, never its magic.
inline bool KeySlotBlob(const uint8_t* slot, uint32_t size, const uint8_t** blob,
                        uint32_t* length) {
  if (slot == nullptr || size != kKeySlotBytes ||
      vformat::Load32(slot + kRoomOffset) != kKeySlotRoom) {
    return false;
  }
  const uint32_t bytes = vformat::Load32(slot + kLengthOffset);
  if (bytes == 0 || bytes > kKeySlotRoom) return false;
  *blob = slot + kBlobOffset;
  *length = bytes;
  return true;
}

}  // namespace vkeyslot
