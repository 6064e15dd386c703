// The little of a Windows program's layout that the header search reads: the
// certificate table of a code signature. Shared by the reader (the header
// search, vellum/file/archive_open.cpp) and the writer's bundle check
// (author/writer/bundle.cpp).
//
// A program signed with a code-signing certificate (Authenticode, as
// osslsigncode or the system's own tools sign it) carries its signature in a
// certificate table that the signer appends at the file's end. The table
// starts on an 8-byte boundary: the signer first pads the file with fewer
// than 8 zero bytes. The image's security directory names the table's file
// offset and size, and the signer also rewrites the image's checksum; no
// other byte changes. So a patch (runner, archive, maybe the 24-byte
// trailer) signed after bundling is
//
//   [runner][zeros to 512][archive][trailer?][zeros to 8][certificate table]
//
// and the same without the table once the signature is removed again (the
// padding stays). The archive's own signature still holds: its digest covers
// the archive's bytes alone.
//
// Format notes (integers little-endian, offsets from the file's start):
//     0  "MZ"
//    60  uint32  where the image's headers begin: H
//     H  "PE\0\0"
//   H+4  file header, 20 bytes; at its offset 16 a uint16, the size of the
//        optional header that follows it
//  H+24  optional header: uint16 magic, 0x10B (32-bit image) or 0x20B
//        (64-bit). The number of directories is a uint32 at offset 92 of
//        it (64-bit: 108), the directories follow at 96 (64-bit: 112).
//        Each directory is 8 bytes, a uint32 address and a uint32 size.
//        The fifth (index 4), the security directory, holds a file offset
//        (not an address in memory) and the certificate table's size.
// A reader takes the directory only when every byte of it lies in the file,
// within the optional header as the file header sizes it, and among the
// directories the count gives. Offsets are summed in 64 bits: H may be any
// 32-bit value.
#pragma once

#include <stdint.h>

#include "file/format.h"

namespace vimage {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint8_t kDosMagic[2] = {'M', 'Z'};
constexpr uint32_t kDosHeadersAt = 60;  // uint32: H

constexpr uint8_t kImageSignature[4] = {'P', 'E', 0, 0};
constexpr uint32_t kFileHeaderAt = 4;              // from H
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalSizeInFileHeader = 16;  // uint16
constexpr uint32_t kOptionalHeaderAt = kFileHeaderAt + kFileHeaderSize;  // 24, from H

constexpr uint16_t kMagic32 = 0x10B;
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kDirectoryCountAt32 = 92;  // from the optional header
constexpr uint32_t kDirectoriesAt32 = 96;
constexpr uint32_t kDirectoryCountAt64 = 108;
constexpr uint32_t kDirectoriesAt64 = 112;
constexpr uint32_t kDirectorySize = 8;
constexpr uint32_t kSecurityDirectory = 4;

// The longest run of the optional header a reader needs: up to the end of the
// security directory of a 64-bit image.
constexpr uint32_t kOptionalNeeded = kDirectoriesAt64 + (kSecurityDirectory + 1) * kDirectorySize;

// A certificate table starts on this boundary, and holds at least one
// certificate's 8-byte header (its length, revision and type).
constexpr uint32_t kTableAlignment = 8;
constexpr uint32_t kCertificateHeaderSize = 8;

// What the headers say. `image` is false for a file that is no PE image (or
// whose headers do not lie within it); the table is 0, 0 when the security
// directory is empty or cannot be read.
struct ImageFacts {
  bool image = false;
  uint32_t tableOffset = 0;
  uint32_t tableSize = 0;
};

// Reads the `count` bytes of the file at `offset` into `into`: false when the
// file does not have every one of them.
using ImageRead = bool (*)(void* context, uint64_t offset, uint8_t* into, uint32_t count);

// Reads the headers of a file of `fileSize` bytes through `read`, at most two
// reads (kDosHeaderSize bytes at 0, then the headers at H), each within the
// file.
inline ImageFacts ReadImageFacts(ImageRead read, void* context, uint64_t fileSize) {
  ImageFacts facts;
  uint8_t dos[kDosHeaderSize];
  if (fileSize < kDosHeaderSize || !read(context, 0, dos, kDosHeaderSize) ||
      dos[0] != kDosMagic[0] || dos[1] != kDosMagic[1]) {
    return facts;
  }
  const uint64_t headers = vformat::Load32(dos + kDosHeadersAt);
  // The signature, the file header and as much of the optional header as a
  // reader needs, or as much of it as the file holds.
  constexpr uint32_t kWanted = kOptionalHeaderAt + kOptionalNeeded;
  uint8_t bytes[kWanted] = {};
  if (headers + kOptionalHeaderAt + 2 > fileSize) return facts;  // not even the magic
  const uint64_t room = fileSize - headers;
  const uint32_t have = room < kWanted ? static_cast<uint32_t>(room) : kWanted;
  if (!read(context, headers, bytes, have)) return facts;
  for (uint32_t i = 0; i < sizeof kImageSignature; ++i) {
    if (bytes[i] != kImageSignature[i]) return facts;
  }
  const uint8_t* optional = bytes + kOptionalHeaderAt;
  const uint16_t magic = vformat::Load16(optional);
  if (magic != kMagic32 && magic != kMagic64) return facts;
  facts.image = true;
  const uint32_t countAt = magic == kMagic32 ? kDirectoryCountAt32 : kDirectoryCountAt64;
  const uint32_t directoriesAt = magic == kMagic32 ? kDirectoriesAt32 : kDirectoriesAt64;
  const uint32_t directoryEnd = directoriesAt + (kSecurityDirectory + 1) * kDirectorySize;
  const uint32_t optionalSize =
      vformat::Load16(bytes + kFileHeaderAt + kOptionalSizeInFileHeader);
  if (optionalSize < directoryEnd || kOptionalHeaderAt + directoryEnd > have) return facts;
  if (vformat::Load32(optional + countAt) <= kSecurityDirectory) return facts;
  const uint8_t* security = optional + directoriesAt + kSecurityDirectory * kDirectorySize;
  facts.tableOffset = vformat::Load32(security);
  facts.tableSize = vformat::Load32(security + 4);
  return facts;
}

// Where the bytes of a host file before its code signature end: the table's
// offset when the security directory names a table that ends the file (non-
// empty, at a non-zero offset on the table's boundary, at least one
// certificate header long), otherwise the file's size. A table anywhere else
// (a signed program with bytes appended after signing) is not the signature
// of this file, and the file ends where it ends.
inline bool TableEndsFile(const ImageFacts& facts, uint64_t fileSize) {
  return facts.image && facts.tableOffset != 0 && facts.tableOffset % kTableAlignment == 0 &&
         facts.tableSize >= kCertificateHeaderSize &&
         uint64_t{facts.tableOffset} + facts.tableSize == fileSize;
}

// Whether what an archive occupies, up to `stop` (its end, or its trailer's),
// leaves before `end` (where the host's bytes end: the certificate table, or
// the file's end) only room for the signer's padding: `end` on the table's
// boundary and fewer than kTableAlignment bytes after `stop`. The caller
// checks that those bytes are zeros.
inline bool StopsBeforePadding(uint64_t stop, uint64_t end) {
  return end % kTableAlignment == 0 && stop <= end && end - stop < kTableAlignment;
}

}  // namespace vimage
