// The explode routine. Format notes are in comp/implode_format.h.
//
// Work buffer layout (EXPLODE_WORK_SIZE bytes, no alignment needed):
//   [0, 2048)        input bytes of the last read
//   [2048, 2048 + kWindowSpace)  the output window: the dictionary (up to
//                    4096 bytes already written out) followed by bytes not
//                    yet written. A token starts only while fewer than
//                    kFlushAt bytes are in the window, so one match of the
//                    longest length (plus an 8-byte copy overrun) always fits.
// Everything else (bit buffer, positions) lives on the stack.
#include "explode.h"

#include <string.h>

#include <array>

#include "comp/implode_format.h"

namespace {

using namespace vimplode;

constexpr uint32_t kInputSize = EXPLODE_READ_SIZE;
constexpr uint32_t kFlushAt = 2 * EXPLODE_WRITE_SIZE;
constexpr uint32_t kCopyOverrun = 8;
constexpr uint32_t kWindowSpace = kFlushAt + kMaxLength + kCopyOverrun;
static_assert(kInputSize + kWindowSpace <= EXPLODE_WORK_SIZE, "work buffer too small");
static_assert(WindowSize(kMaxDictionaryBits) <= EXPLODE_WRITE_SIZE, "dictionary must survive a flush");

// Look-up tables indexed by the next `width` stream bits (first bit in bit 0):
// each entry is (symbol << 4) | code length. Every pattern is covered because
// the codes are complete (checked in implode_format.h).
template <uint32_t symbols, uint32_t width>
constexpr std::array<uint16_t, (1u << width)> DecodeTable(const std::array<StreamCode, symbols>& codes) {
  std::array<uint16_t, (1u << width)> table{};
  for (uint32_t symbol = 0; symbol < symbols; ++symbol) {
    const StreamCode code = codes[symbol];
    for (uint32_t high = 0; high < (1u << (width - code.length)); ++high)
      table[code.bits | (high << code.length)] = static_cast<uint16_t>((symbol << 4) | code.length);
  }
  return table;
}

constexpr uint32_t kLengthWidth = 7;
constexpr uint32_t kDistanceWidth = 8;
constexpr uint32_t kLiteralWidth = kMaxCodeBits;
constexpr auto kLengthTable = DecodeTable<kLengthSymbols, kLengthWidth>(kLengthCodes);
constexpr auto kDistanceTable = DecodeTable<kDistanceSymbols, kDistanceWidth>(kDistanceCodes);
constexpr auto kLiteralTable = DecodeTable<kLiteralSymbols, kLiteralWidth>(kLiteralCodes);

// The input side: an LSB-first bit buffer fed from the work buffer's input
// area, which the read callback refills. Bits past the end of the input read
// as 0; Take() refuses to consume bits that are not there. The hot fields are
// copied into locals by Explode's loop (see Bits below).
struct Source {
  ExplodeReadFn read;
  void* param;
  uint8_t* buffer;
  bool exhausted;
};

// Asks the callback for the next piece into the input area. Returns the
// bytes delivered (0 once the input is exhausted).
uint32_t ReadMore(Source& source) {
  if (source.exhausted) return 0;
  uint32_t asked = kInputSize;
  uint32_t got = source.read(source.buffer, &asked, source.param);
  if (got > kInputSize) got = kInputSize;
  if (got == 0) source.exhausted = true;
  return got;
}

// Eight input bytes as a little-endian word.
inline uint64_t Load64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t word;
  memcpy(&word, p, sizeof word);
  return word;
#else
  uint64_t word = 0;
  for (uint32_t i = 0; i < 8; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
  return word;
#endif
}

}  // namespace

uint32_t Explode(ExplodeReadFn read, ExplodeWriteFn write, void* work, void* param) {
  if (read == nullptr || write == nullptr || work == nullptr) return EXPLODE_ABORTED;
  uint8_t* base = static_cast<uint8_t*>(work);
  Source source{read, param, base, false};
  uint8_t* const input = base;
  uint8_t* const window = base + kInputSize;

  uint32_t end = ReadMore(source);
  if (end <= 4) return EXPLODE_BAD_DATA;
  const uint32_t literals = input[0];
  const uint32_t dictionaryBits = input[1];
  if (literals != kLiteralsPlain && literals != kLiteralsCoded) return EXPLODE_BAD_LITERALS;
  if (dictionaryBits < kMinDictionaryBits || dictionaryBits > kMaxDictionaryBits)
    return EXPLODE_BAD_DICTIONARY;

  // Bit buffer: `count` valid bits in `bits`, first in bit 0. Bits above
  // `count` are 0 or the genuine next bits of input[position].
  uint32_t position = 2;
  uint64_t bits = 0;
  uint32_t count = 0;
  auto take = [&](uint32_t n) {
    if (n > count) return false;
    bits >>= n;
    count -= n;
    return true;
  };

  uint32_t pos = 0;  // bytes in the window; before the first flush, all output
  uint32_t result = EXPLODE_ABORTED;
  for (;;) {
    if (pos >= kFlushAt) {
      uint32_t piece = EXPLODE_WRITE_SIZE;
      write(window, &piece, param);
      memmove(window, window + EXPLODE_WRITE_SIZE, pos - EXPLODE_WRITE_SIZE);
      pos -= EXPLODE_WRITE_SIZE;
    }
    if (count < 32) {
      // Brings the buffer to at least 56 bits where the input allows.
      if (end - position >= 8) {
        bits |= Load64(input + position) << count;
        position += (63 - count) >> 3;
        count |= 56;
      } else {
        while (count <= 56) {
          if (position == end) {
            end = ReadMore(source);
            position = 0;
            if (end == 0) break;
          }
          bits |= static_cast<uint64_t>(input[position++]) << count;
          count += 8;
        }
      }
      if (count == 0) break;  // no end code before the input ran out
    }

    if ((bits & 1) == 0) {
      uint32_t literal;
      if (literals == kLiteralsPlain) {
        literal = static_cast<uint32_t>(bits >> 1) & 0xFFu;
        if (!take(9)) break;
      } else {
        uint32_t entry = kLiteralTable[static_cast<uint32_t>(bits >> 1) & ((1u << kLiteralWidth) - 1)];
        literal = entry >> 4;
        if (!take(1 + (entry & 15u))) break;
      }
      window[pos++] = static_cast<uint8_t>(literal);
      continue;
    }

    uint32_t entry = kLengthTable[static_cast<uint32_t>(bits >> 1) & ((1u << kLengthWidth) - 1)];
    if (!take(1 + (entry & 15u))) break;
    const uint32_t symbol = entry >> 4;
    const uint32_t extra = kLengthExtra[symbol];
    const uint32_t length = kLengthBase[symbol] + (static_cast<uint32_t>(bits) & ((1u << extra) - 1));
    if (!take(extra)) break;
    if (length == kEndLength) {
      result = EXPLODE_OK;
      break;
    }

    entry = kDistanceTable[static_cast<uint32_t>(bits) & ((1u << kDistanceWidth) - 1)];
    if (!take(entry & 15u)) break;
    const uint32_t low = length == 2 ? 2 : dictionaryBits;
    const uint32_t distance = ((entry >> 4) << low) + (static_cast<uint32_t>(bits) & ((1u << low) - 1)) + 1;
    if (!take(low)) break;
    if (distance > pos) break;  // reaches before the first byte of output

    uint8_t* to = window + pos;
    const uint8_t* from = to - distance;
    if (distance >= kCopyOverrun) {
      // 8-byte pieces never overlap within a piece; the overrun past the
      // match lands in the window's spare room and is overwritten later.
      for (uint32_t done = 0; done < length; done += kCopyOverrun) memcpy(to + done, from + done, kCopyOverrun);
    } else {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
    pos += length;
  }

  // Whatever was decoded goes out, after damage too.
  for (uint32_t done = 0; done < pos;) {
    const uint32_t size = pos - done < EXPLODE_WRITE_SIZE ? pos - done : EXPLODE_WRITE_SIZE;
    uint32_t piece = size;
    write(window + done, &piece, param);
    done += size;
  }
  return result;
}
