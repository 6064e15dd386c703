// Packed archives from the real encoders: each sector, deciphered with its
// key, unpacks to the bytes it was made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "file/crypt.h"
#include "file/format.h"
#include "sector_packers.h"
#include "vapi.h"

namespace {

// The file's sectors as a reader restores them: the offset table and each
// sector deciphered with their keys, then unpacked by its block method
// unless it is stored at full size. Implode sectors are unpacked as the
// multi-method block that holds one implode stream.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& host, const vformat::BlockEntry& block,
                            const std::string& name, uint32_t sectorSize) {
  const uint32_t count = vformat::SectorCountOf(block.fileSize, sectorSize);
  // The key depends on the flags, offset and size in the block entry as well as on the name, so
  // the entry has to be passed just as the archive holds it.
  const uint32_t key = FileKey(name.c_str(), block.flags, block.offset, block.fileSize);
  const bool encrypted = (block.flags & vformat::BLOCK_ENCRYPTED) != 0;
  std::vector<uint8_t> table(host.begin() + block.offset,
                             host.begin() + block.offset + vformat::SectorTableBytes(count));
  // The table is enciphered under a key of its own and has to be plain before an offset is read
  // from it.
  if (encrypted) {
    DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), vformat::SectorTableKey(key));
  }
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < count; ++i) {
    // Offsets count from the start of the block, where the table itself lies. Sector i ends where
    // sector i + 1 begins, so the table holds one entry more than there are sectors.
    const uint32_t begin = vformat::LoadSectorOffset(table.data(), i);
    const uint32_t end = vformat::LoadSectorOffset(table.data(), i + 1);
    std::vector<uint8_t> stored(host.begin() + block.offset + begin, host.begin() + block.offset + end);
    if (encrypted) {
      DecipherBlock(stored.data(), static_cast<uint32_t>(stored.size()), vformat::SectorKey(key, i));
    }
    // The last sector holds the remainder: 5000 bytes in 4096-byte sectors give 4096 and then 904.
    // With no remainder the last sector is a full one.
    const uint32_t expected = i + 1 < count || block.fileSize % sectorSize == 0
                                  ? sectorSize
                                  : block.fileSize % sectorSize;
    // This check has to come before the method byte is added below, which makes the sector one
    // byte longer and could pass it off as stored.
    if (stored.size() >= expected) {
      data.insert(data.end(), stored.begin(), stored.begin() + expected);
      continue;
    }
    if ((block.flags & vformat::BLOCK_METHOD_MASK) == vformat::BLOCK_IMPLODE) {
      stored.insert(stored.begin(), static_cast<uint8_t>(VCOMP_IMPLODE));
    }
    std::vector<uint8_t> sector(expected);
    // size is the capacity going in and the unpacked length coming out, so a sector that unpacks
    // short is caught.
    uint32_t size = expected;
    EXPECT_EQ(VCompDecompress(sector.data(), &size, stored.data(), static_cast<uint32_t>(stored.size())), 1);
    EXPECT_EQ(size, expected);
    data.insert(data.end(), sector.begin(), sector.end());
  }
  return data;
}

TEST(SectorPackers, PackedArchivesUnpackToTheirFiles) {
  // Lines of 24 or 25 bytes, repeating after 50 lines, end at 10016 bytes: two full sectors and
  // one of 1824.
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < 10000; ++i) {
    const std::string line = "line " + std::to_string(i % 50) + " of a patch list\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<uint8_t> noise(5000);
  uint32_t x = 1;
  // The top byte is taken because the low bits of such a generator repeat after few steps, which a
  // packer could use.
  for (auto& byte : noise) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);

  const vwriter::SectorPacker packers[] = {
      vwriter::MultiMethodPacker(VCOMP_HUFFMAN | VCOMP_IMPLODE),
      vwriter::MultiMethodPacker(VCOMP_HUFFMAN),
      vwriter::ImplodePacker(),
  };
  for (const vwriter::SectorPacker& packer : packers) {
    for (bool encrypt : {false, true}) {
      std::vector<vwriter::ArchiveFile> files(3);
      files[0].name = "data\\list.txt";
      files[0].data = text;
      files[1].name = "noise.bin";  // stays stored: nothing makes it smaller
      files[1].data = noise;
      files[2].name = "empty";
      for (auto& file : files) {
        file.options.packer = &packer;
        file.options.encrypt = encrypt;
        file.options.fixKey = encrypt;
      }
      vwriter::WriterOptions options;
      options.nameList = false;
      std::vector<uint8_t> host;
      std::string error;
      ASSERT_TRUE(vwriter::WriteArchive(files, options, host, error)) << error;
      const vformat::ArchiveHeader header = vformat::DecodeHeader(host.data());
      std::vector<uint8_t> raw(host.begin() + header.blockTableOffset, host.end());
      std::vector<vformat::BlockEntry> blocks(header.blockTableCount);
      vformat::DecodeBlockTable(raw.data(), header.blockTableCount, blocks.data());
      for (size_t i = 0; i < files.size(); ++i) {
        const vformat::BlockEntry& block = blocks[i];
        // The entry carries the packer's method even when no sector shrank, as with the noise, and
        // for the empty file.
        EXPECT_EQ(block.flags & vformat::BLOCK_METHOD_MASK, packer.method);
        // The sector size is given by hand, not read from the header, so it has to match the one
        // WriteArchive used.
        EXPECT_EQ(Unpack(host, block, files[i].name, 4096), files[i].data) << files[i].name;
        if (i == 0) {
          EXPECT_LT(block.storedSize, text.size() * 3 / 4);
        }
      }
    }
  }
}

}  // namespace
