// Sectors of one file. Packing comes before enciphering, so a reader
// deciphers first and unpacks second. A packed file starts with its sector
// offset table (sectorCount + 1 words, counted from the file's start);
// enciphered files have the table enciphered with key - 1 and sector i with
// key + i, each over its length rounded down to a multiple of 4.
#include "file_data.h"

#include <algorithm>

#include "file/crypt.h"
#include "file/format.h"

namespace vwriter {

uint32_t AppendFileData(const ArchiveFile& file, uint32_t sectorSize, uint32_t key,
                        std::vector<uint8_t>& out) {
  const FileOptions& options = file.options;
  const size_t size = file.data.size();
  const uint32_t sectorCount = vformat::SectorCountOf(static_cast<uint32_t>(size), sectorSize);
  uint32_t flags = 0;
  if (options.encrypt) flags |= vformat::BLOCK_ENCRYPTED;
  if (options.fixKey) flags |= vformat::BLOCK_FIX_KEY;

  if (options.packer == nullptr) {
    const size_t start = out.size();
    out.insert(out.end(), file.data.begin(), file.data.end());
    if (options.encrypt) {
      for (uint32_t i = 0; i < sectorCount; ++i) {
        const size_t begin = static_cast<size_t>(i) * sectorSize;
        const size_t length = std::min<size_t>(sectorSize, size - begin);
        EncipherBlock(out.data() + start + begin, static_cast<uint32_t>(length), key + i);
      }
    }
    return flags;
  }

  flags |= options.packer->method & vformat::BLOCK_METHOD_MASK;
  const size_t start = out.size();
  const size_t tableBytes = (static_cast<size_t>(sectorCount) + 1) * 4;
  out.resize(start + tableBytes);
  std::vector<uint32_t> table;
  table.reserve(sectorCount + 1);
  std::vector<uint8_t> packed;
  for (uint32_t i = 0; i < sectorCount; ++i) {
    const size_t begin = static_cast<size_t>(i) * sectorSize;
    const size_t length = std::min<size_t>(sectorSize, size - begin);
    const uint8_t* plain = file.data.data() + begin;
    table.push_back(static_cast<uint32_t>(out.size() - start));
    packed.clear();
    const size_t sectorStart = out.size();
    // A packed sector is only kept when it is smaller: the reader takes a
    // sector of the full expected size as stored.
    if (options.packer->pack(plain, length, packed) && !packed.empty() && packed.size() < length) {
      out.insert(out.end(), packed.begin(), packed.end());
    } else {
      out.insert(out.end(), plain, plain + length);
    }
    if (options.encrypt) {
      EncipherBlock(out.data() + sectorStart, static_cast<uint32_t>(out.size() - sectorStart),
                    key + i);
    }
  }
  table.push_back(static_cast<uint32_t>(out.size() - start));
  for (uint32_t i = 0; i <= sectorCount; ++i) {
    vformat::Store32(out.data() + start + static_cast<size_t>(i) * 4, table[i]);
  }
  if (options.encrypt) {
    EncipherBlock(out.data() + start, static_cast<uint32_t>(tableBytes), key - 1);
  }
  return flags;
}

}  // namespace vwriter
