// The encoders of the authoring kit. Each writes exactly the format its
// decoder in the library reads (comp/implode_format.h, comp/huffman_tree.h,
// comp/adpcm_format.h, comp/zstd_decoder.cpp), so decoding an encoder's
// output gives its input back (for ADPCM, which loses detail: the
// reconstruction the encoder reports).
// Encoders keep nothing between calls that changes what they write (zstd's
// keeps its compression context per thread) and may run in several threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vencode {

// Bit writer shared by the encoders: bits go into each byte least
// significant bit first; Put(value, n) writes value's bit 0 first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t value, uint32_t count) {
    bits_ |= static_cast<uint64_t>(value & (count >= 32 ? ~0u : (1u << count) - 1)) << count_;
    count_ += count;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads the last byte with zero bits.
  void Finish() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

struct ImplodeOptions {
  uint8_t literals = 0;         // 0 plain 8-bit literals, 1 coded literals
  uint32_t dictionaryBits = 6;  // 4, 5 or 6: a window of 1024, 2048 or 4096 bytes
  int level = 6;                // 1 (fastest) to 9 (smallest): how far the match finder looks
};
// Appends the imploded form of `size` bytes to `out`, end code included.
// False, appending nothing, for options outside their ranges.
bool ImplodeEncode(const uint8_t* data, size_t size, const ImplodeOptions& options, std::vector<uint8_t>& out);

// Appends the Huffman stream of `size` bytes starting from weight table
// `table` (0 adaptive, 1 to 8 fixed until a left-out byte arrives), end code
// included. False, appending nothing, for a table above 8.
bool HuffmanEncode(const uint8_t* data, size_t size, uint32_t table, std::vector<uint8_t>& out);

struct AdpcmOptions {
  uint32_t channels = 1;       // 1 or 2 (interleaved samples, channel 0 first)
  uint32_t magnitudeBits = 4;  // 1 to 6: bits of each code's magnitude; the stream's shift
  bool controlCodes = true;    // repeat, raise and lower codes where they pay
};
// Appends the ADPCM stream of 16-bit little-endian PCM (`size` bytes, whole
// frames of one sample per channel, at least one frame) to `out`. When
// `reconstruction` is given it receives the PCM the decoder will produce.
// False, appending nothing, for bad options or a size that is not whole frames.
bool AdpcmEncode(const uint8_t* pcm, size_t size, const AdpcmOptions& options, std::vector<uint8_t>& out,
                 std::vector<uint8_t>* reconstruction = nullptr);

// zstd's levels: 1 (fastest) to 22 (smallest; from 20 on it looks back
// further than a sector, so nothing is gained there).
constexpr int kZstdMinLevel = 1;
constexpr int kZstdMaxLevel = 22;
constexpr int kZstdDefaultLevel = 19;
// Replaces `out` with one zstd frame of `size` bytes: the content size in its
// header, no checksum, no dictionary. False for a level outside its range
// (or a failure of zstd's, which cannot happen with a buffer of its bound).
bool ZstdEncode(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out);

struct PackOptions {
  int implodeLevel = 6;
  uint32_t adpcmMagnitudeBits = 4;
  int zstdLevel = kZstdDefaultLevel;
};
// Packs one sector with the methods of `methods` (VCOMP_* bits), applied in
// the order of the method table: sound coding, then Huffman, then implode,
// then zstd. zstd, when asked, takes the place of Huffman and implode (the
// table's excludes). Huffman, implode and zstd are kept only where they make
// the data smaller; sound coding (lossy) is applied whenever asked and the
// sector is whole frames (mono wins when both sound bits are given). `out` is replaced by the block:
// the method byte of the methods applied and their data when that is shorter
// than the sector, else the sector as it is (a stored block). Returns
// out.size(); the block unpacks with VCompDecompress at a capacity of `size`.
size_t PackSector(uint8_t methods, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                  const PackOptions& options = PackOptions());

}  // namespace vencode
