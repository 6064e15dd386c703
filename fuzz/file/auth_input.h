// The input of fuzz_authenticate: which signed archive to start from, and
// the changes to make to its signature entry and the bytes around it.
//
//   byte 0       the archive: even, the one vlm create --sign made (entry
//                before the tables); odd, the one vlm sign added an entry to
//                (behind a program, the entry the archive's last bytes, then
//                a trailer)
//   bytes 1-16   XOR masks of the entry's block as decoded: offset, the word
//                no reader reads, fileSize, flags (each little-endian); the
//                table is enciphered again, so a change reaches the digest
//                unless a window mask below undoes it
//   bytes 17...  XOR masks of the host file's bytes from kWindowBefore bytes
//                before the entry's data on, as far as the input goes
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vfuzzauth {

constexpr size_t kBlockMask = 1;
constexpr size_t kBlockMaskBytes = 16;
constexpr size_t kWindowMask = kBlockMask + kBlockMaskBytes;
constexpr uint32_t kWindowBefore = 64;

}  // namespace vfuzzauth
