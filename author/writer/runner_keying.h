// Keying a built runner: its key slot (file/key_slot.h) found in its bytes
// and filled with a public key blob in place, so that no byte of the
// program but the slot's moves or changes (and, in a Windows program whose
// header carries a checksum, the checksum). The bytes are the whole program:
// a runner is a few megabytes at most, and vlm runner bounds what it reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vwriter {

// The offsets in `bytes` at which a key slot begins, in order: the magic,
// the room of this layout, a length of at most the room, and zeros from the
// blob's end to the slot's end. A magic in other bytes is passed over.
std::vector<size_t> FindKeySlots(const std::vector<uint8_t>& bytes);

// The blob the slot at `offset` (one that FindKeySlots gave) holds: empty
// for an empty slot.
std::vector<uint8_t> KeySlotContent(const std::vector<uint8_t>& bytes, size_t offset);
// Whether the slots at `slots` (FindKeySlots) are the same bytes: copies.
bool SlotsAgree(const std::vector<uint8_t>& bytes, const std::vector<size_t>& slots);

// Where a Windows program's header keeps its checksum: true with *offset
// when `bytes` is a PE file whose optional header holds the field ("MZ", a
// header offset within the file, "PE\0\0", an optional header long enough).
bool PeChecksumOffset(const std::vector<uint8_t>& bytes, size_t* offset);
// The PE checksum of `bytes`, whose field lies at `checksumOffset` and
// counts as zero: the file's 16-bit little-endian words (a last odd byte
// as a word of its own) added up with each carry out of 16 bits folded
// back in, plus the file's size.
uint32_t PeChecksum(const std::vector<uint8_t>& bytes, size_t checksumOffset);

// Fills the key slot of the runner `bytes` with `blob` (1 to the slot's
// room bytes), zeros after it, and, when the program is a PE file whose
// checksum field is not zero, writes the checksum anew (a zero field is
// one the linker left unset, and stays so). A native program built with
// debug information holds a copy of the slot there (the initial value of
// the resource table's data): every copy is filled alike, so the copies
// must be the same bytes. False with a reason when the bytes hold no slot,
// copies that differ, or start as a Windows program ("MZ") that is no
// whole PE file; `bytes` is then as it was.
bool KeyRunner(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& blob, std::string& error);

}  // namespace vwriter
