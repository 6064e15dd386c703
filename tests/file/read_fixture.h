// Helpers of the reading tests: file contents that the packers can work on,
// what the reader must deliver for them, and reads through VFileReadFile.
#pragma once

#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.h"
#include "comp/comp.h"
#include "encode.h"
#include "sector_packers.h"

namespace vread {

// Text-like bytes: words from a small vocabulary with counters, so that
// Huffman and implode shrink them but no sector is a copy of another.
inline std::vector<uint8_t> TextData(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"sector ", "archive ", "table ", "key ",
                                       "patch ",  "\r\n",       "file ",  "read "};
  std::vector<uint8_t> data;
  data.reserve(size + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (data.size() < size) {
    x = x * 1103515245u + 12345u;
    const std::string word = kWords[(x >> 16) % 8];
    data.insert(data.end(), word.begin(), word.end());
    if ((x >> 8) % 5 == 0) data.push_back(static_cast<uint8_t>('0' + (x >> 24) % 10));
  }
  data.resize(size);
  return data;
}

// Bytes of no pattern: no packer makes a sector of them smaller.
inline std::vector<uint8_t> NoiseData(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint64_t x = seed + 0x9E3779B97F4A7C15ull;
  for (uint8_t& byte : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<uint8_t>(x >> 32);
  }
  return data;
}

// 16-bit little-endian sound: two tones, interleaved as stereo frames when
// read as two channels.
inline std::vector<uint8_t> SoundData(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const double t = static_cast<double>(i / 2 + seed);
    const int16_t sample = static_cast<int16_t>(9000 * sin(t / 9.0) + 3000 * sin(t / 2.3));
    data[i] = static_cast<uint8_t>(sample);
    data[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
  }
  if (size % 2 != 0) data[size - 1] = 0x11;
  return data;
}

// What a reader delivers for `data` written with MultiMethodPacker(methods):
// the data itself, but for sound coding (which loses detail) each sector as
// its packed block unpacks.
inline std::vector<uint8_t> Delivered(const std::vector<uint8_t>& data, uint8_t methods,
                                      uint32_t sectorSize) {
  if ((methods & kCompSoundBits) == 0) return data;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < data.size(); at += sectorSize) {
    const size_t length = std::min<size_t>(sectorSize, data.size() - at);
    std::vector<uint8_t> block;
    vencode::PackSector(methods, data.data() + at, length, block);
    std::vector<uint8_t> sector(length);
    uint32_t size = static_cast<uint32_t>(length);
    if (block.size() < length) {
      EXPECT_EQ(1, VCompDecompress(sector.data(), &size, block.data(), static_cast<uint32_t>(block.size())));
      EXPECT_EQ(size, length);
    } else {
      sector = block;
    }
    out.insert(out.end(), sector.begin(), sector.end());
  }
  return out;
}

// A multi-method packer (Huffman; zstd for the zstd damages) that damages
// each sector whose first byte is 'Z': kNoMethod gives it a method byte that
// names no method (it cannot be unpacked), kHalf packs only its first half
// (it unpacks short), the zstd damages give a frame that decodes to nothing.
enum class Damage {
  kNone,
  kNoMethod,
  kHalf,
  // zstd frames: cut short, one byte changed, one frame of a sector and a
  // half (more than the sector holds).
  kZstdCut,
  kZstdChanged,
  kZstdTooLong,
};

inline vwriter::SectorPacker DamagingPacker(Damage damage) {
  vwriter::SectorPacker packer;
  packer.method = vformat::BLOCK_COMPRESS;
  packer.pack = [damage](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (data[0] == 'Z' && damage == Damage::kNoMethod) {
      out = {0x02, 'x', 'y'};
      return true;
    }
    const bool zstd = damage == Damage::kZstdCut || damage == Damage::kZstdChanged ||
                      damage == Damage::kZstdTooLong;
    if (data[0] == 'Z' && zstd) {
      std::vector<uint8_t> sector(data, data + size);
      if (damage == Damage::kZstdTooLong) sector.insert(sector.end(), data, data + size / 2);
      EXPECT_TRUE(vencode::ZstdEncode(sector.data(), sector.size(), 3, out));
      if (damage == Damage::kZstdCut) out.resize(out.size() - 4);
      if (damage == Damage::kZstdChanged) out[out.size() / 2] ^= 0x21;
      out.insert(out.begin(), static_cast<uint8_t>(VCOMP_ZSTD));
      return out.size() < size;
    }
    const size_t packed = data[0] == 'Z' && damage == Damage::kHalf ? size / 2 : size;
    vencode::PackSector(zstd ? VCOMP_ZSTD : VCOMP_HUFFMAN, data, packed, out);
    return out.size() < size;
  };
  return packer;
}

// A file of the archive: `data` stored under `name`, packed by `packer`
// when given, enciphered when `encrypt` is set.
inline vwriter::ArchiveFile Data(const std::string& name, std::vector<uint8_t> data,
                                 const vwriter::SectorPacker* packer = nullptr, bool encrypt = false) {
  vwriter::ArchiveFile file;
  file.name = name;
  file.data = std::move(data);
  file.options.packer = packer;
  file.options.encrypt = encrypt;
  return file;
}

struct ReadResult {
  BOOL ok;
  DWORD error;  // GetLastError() after a failed read
  uint32_t count;
  std::vector<uint8_t> bytes;  // the `count` bytes delivered
};

// One VFileReadFile of `toRead` bytes, at `*offset` through an OVERLAPPED
// record when offset is given.
inline ReadResult Read(HANDLE file, uint32_t toRead, const uint32_t* offset = nullptr,
                       HANDLE event = nullptr) {
  std::vector<uint8_t> buffer(toRead + 1);
  uint32_t count = 0xDEADu;
  OVERLAPPED overlapped{};
  if (offset != nullptr) {
    overlapped.Offset = *offset;
    overlapped.hEvent = event;
  }
  SetLastError(0);
  const BOOL ok = VFileReadFile(file, buffer.data(), toRead, &count,
                                offset != nullptr ? &overlapped : nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  if (count <= toRead) buffer.resize(count);
  return ReadResult{ok, error, count, buffer};
}

}  // namespace vread
