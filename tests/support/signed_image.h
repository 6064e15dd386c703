// Windows programs as a code signer leaves them, for tests of the header
// search and of the kit's checks: the head of a minimal image, and the
// signer's change to a file (zero padding to 8 bytes, a certificate table at
// the end, its place in the security directory). The real signer's output is
// tested under Wine (tests/patch/signed_patch_wine.sh); these make the
// shapes it does not, hostile ones included.
#pragma once

#include <stdint.h>

#include <vector>

#include "file/image_format.h"

namespace vimagetest {

// The image head: "MZ", the headers at `headersAt`, a file header sizing
// the optional header as `optionalSize` (0: as the kind has it, 224 or 240
// bytes), the optional header's magic and `directories` as its count of
// directories; zeros elsewhere, `size` bytes in all (at least what the
// headers take).
struct ImageHead {
  uint32_t headersAt = 0x80;
  bool wide = false;  // a 64-bit image
  uint16_t optionalSize = 0;
  uint32_t directories = 16;
  size_t size = 512;
};

inline uint32_t OptionalAt(const ImageHead& head) { return head.headersAt + vimage::kOptionalHeaderAt; }

// Where the security directory of such a head lies in the file.
inline uint32_t SecurityDirectoryAt(const ImageHead& head) {
  return OptionalAt(head) + (head.wide ? vimage::kDirectoriesAt64 : vimage::kDirectoriesAt32) +
         vimage::kSecurityDirectory * vimage::kDirectorySize;
}

inline std::vector<uint8_t> MakeImageHead(const ImageHead& head = {}) {
  const uint16_t optionalSize = head.optionalSize != 0 ? head.optionalSize : head.wide ? 240 : 224;
  std::vector<uint8_t> bytes(head.size, 0);
  bytes[0] = vimage::kDosMagic[0];
  bytes[1] = vimage::kDosMagic[1];
  vformat::Store32(&bytes[vimage::kDosHeadersAt], head.headersAt);
  for (uint32_t i = 0; i < sizeof vimage::kImageSignature; ++i) {
    bytes[head.headersAt + i] = vimage::kImageSignature[i];
  }
  vformat::Store16(&bytes[head.headersAt + vimage::kFileHeaderAt + vimage::kOptionalSizeInFileHeader],
                   optionalSize);
  const uint32_t optional = OptionalAt(head);
  vformat::Store16(&bytes[optional], head.wide ? vimage::kMagic64 : vimage::kMagic32);
  vformat::Store32(
      &bytes[optional + (head.wide ? vimage::kDirectoryCountAt64 : vimage::kDirectoryCountAt32)],
      head.directories);
  return bytes;
}

// Writes the security directory of a file that begins with `head`.
inline void SetSecurityDirectory(std::vector<uint8_t>& file, const ImageHead& head,
                                 uint32_t offset, uint32_t size) {
  vformat::Store32(&file[SecurityDirectoryAt(head)], offset);
  vformat::Store32(&file[SecurityDirectoryAt(head) + 4], size);
}

// Signs as the signer does: zeros up to a multiple of 8, then a table of
// `tableSize` bytes (a certificate header, then filler), named in the
// security directory. Returns the table's offset.
inline uint32_t SignImage(std::vector<uint8_t>& file, const ImageHead& head,
                          uint32_t tableSize = 1480) {
  file.resize((file.size() + 7) / 8 * 8, 0);
  const uint32_t offset = static_cast<uint32_t>(file.size());
  file.resize(file.size() + tableSize, 0xC5);
  if (tableSize >= vimage::kCertificateHeaderSize) {
    vformat::Store32(&file[offset], tableSize);
    vformat::Store16(&file[offset + 4], 0x0200);  // revision
    vformat::Store16(&file[offset + 6], 0x0002);  // a signature's certificate
  }
  SetSecurityDirectory(file, head, offset, tableSize);
  return offset;
}

// Removes the signature as the signer does: the table goes, the directory
// is emptied, the padding stays.
inline void UnsignImage(std::vector<uint8_t>& file, const ImageHead& head, uint32_t tableOffset) {
  file.resize(tableOffset);
  SetSecurityDirectory(file, head, 0, 0);
}

}  // namespace vimagetest
