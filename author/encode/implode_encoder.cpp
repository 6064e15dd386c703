// The implode encoder: a hash-chain match finder over a window of the
// dictionary size, choosing each token by its cost in bits, with one step of
// lazy matching from level 4 up. Format notes are in comp/implode_format.h.
#include <string.h>

#include "encode.h"
#include "comp/implode_format.h"

namespace vencode {
namespace {

using namespace vimplode;

constexpr uint32_t kHashBits = 15;
constexpr uint32_t kRing = WindowSize(kMaxDictionaryBits);  // chain links kept per position
constexpr int32_t kNone = -1;

// Chain lengths by level 1..9.
constexpr uint32_t kChainLimit[10] = {0, 4, 8, 16, 32, 64, 128, 256, 1024, 4096};

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class Encoder {
 public:
  Encoder(const uint8_t* data, size_t size, const ImplodeOptions& options, std::vector<uint8_t>& out)
      : data_(data), size_(size), options_(options), window_(WindowSize(options.dictionaryBits)),
        chainLimit_(kChainLimit[options.level]), bits_(out), head_(1u << kHashBits, kNone),
        prev_(kRing, kNone), lastPair_(1u << 16, kNone) {}

  void Run() {
    size_t i = 0;
    while (i < size_) {
      Match here = Find(i);
      if (here.length >= kMinLength && options_.level >= 4 && i + 1 < size_ && here.length < 32) {
        Insert(i);
        Match next = Find(i + 1);
        if (next.length > here.length &&
            Gain(i + 1, next) > Gain(i, here) + static_cast<int64_t>(LiteralBits(data_[i]))) {
          PutLiteral(data_[i]);
          ++i;
          continue;  // position i + 1 is looked at again, already inserted
        }
      }
      if (here.length >= kMinLength && Gain(i, here) > 0) {
        PutPair(here);
        for (uint32_t k = 0; k < here.length; ++k) Insert(i + k);
        i += here.length;
      } else {
        PutLiteral(data_[i]);
        Insert(i);
        ++i;
      }
    }
    PutEnd();
    bits_.Finish();
  }

 private:
  uint32_t LiteralBits(uint8_t value) const {
    return 1 + (options_.literals == kLiteralsCoded ? kLiteralCodes[value].length : 8u);
  }

  uint32_t PairBits(const Match& m) const {
    const uint32_t symbol = LengthSymbol(m.length);
    const uint32_t low = m.length == 2 ? 2 : options_.dictionaryBits;
    return 1 + kLengthCodes[symbol].length + kLengthExtra[symbol] +
           kDistanceCodes[(m.distance - 1) >> low].length + low;
  }

  // Bits saved by a pair over writing its bytes as literals.
  int64_t Gain(size_t at, const Match& m) const {
    int64_t literalBits = 0;
    for (uint32_t k = 0; k < m.length; ++k) literalBits += LiteralBits(data_[at + k]);
    return literalBits - static_cast<int64_t>(PairBits(m));
  }

  static uint32_t Hash(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  // Enters position i in the chains (once; positions arrive in order).
  void Insert(size_t i) {
    if (static_cast<int64_t>(i) <= inserted_) return;
    inserted_ = static_cast<int64_t>(i);
    if (i + 2 <= size_) lastPair_[data_[i] | (data_[i + 1] << 8)] = static_cast<int32_t>(i);
    if (i + 3 > size_) return;
    uint32_t h = Hash(data_ + i);
    prev_[i % kRing] = head_[h];
    head_[h] = static_cast<int32_t>(i);
  }

  // The longest match at i within the window (nearest among equals); a pair
  // of length 2 only within kMaxShortDistance.
  Match Find(size_t i) {
    Match best;
    const size_t left = size_ - i;
    if (left < kMinLength) return best;
    const uint32_t limit = static_cast<uint32_t>(left < kMaxLength ? left : kMaxLength);
    if (left >= 3) {
      int32_t candidate = head_[Hash(data_ + i)];
      uint32_t chain = chainLimit_;
      while (candidate != kNone && chain-- > 0) {
        const size_t c = static_cast<size_t>(candidate);
        if (c >= i) {  // i itself, entered ahead for lazy matching
          candidate = prev_[c % kRing];
          continue;
        }
        const size_t distance = i - c;
        if (distance > window_) break;
        if (data_[c + best.length] == data_[i + best.length]) {
          uint32_t length = 0;
          while (length < limit && data_[c + length] == data_[i + length]) ++length;
          if (length > best.length) {
            best.length = length;
            best.distance = static_cast<uint32_t>(distance);
            if (length == limit) break;
          }
        }
        const int32_t next = prev_[c % kRing];
        if (next >= candidate) break;  // the ring slot was reused: the chain ends
        candidate = next;
      }
    }
    if (best.length < 3) {
      best = Match();
      int32_t pair = lastPair_[data_[i] | (data_[i + 1] << 8)];
      if (pair != kNone && static_cast<size_t>(pair) < i && i - static_cast<size_t>(pair) <= kMaxShortDistance) {
        best.length = 2;
        best.distance = static_cast<uint32_t>(i - static_cast<size_t>(pair));
      }
    }
    return best;
  }

  void PutCode(const StreamCode& code) { bits_.Put(code.bits, code.length); }

  void PutLiteral(uint8_t value) {
    bits_.Put(0, 1);
    if (options_.literals == kLiteralsCoded) PutCode(kLiteralCodes[value]); else bits_.Put(value, 8);
  }

  void PutLength(uint32_t length) {
    bits_.Put(1, 1);
    const uint32_t symbol = LengthSymbol(length);
    PutCode(kLengthCodes[symbol]);
    bits_.Put(length - kLengthBase[symbol], kLengthExtra[symbol]);
  }

  void PutPair(const Match& m) {
    PutLength(m.length);
    const uint32_t low = m.length == 2 ? 2 : options_.dictionaryBits;
    PutCode(kDistanceCodes[(m.distance - 1) >> low]);
    bits_.Put((m.distance - 1) & ((1u << low) - 1), low);
  }

  void PutEnd() { PutLength(kEndLength); }

  const uint8_t* data_;
  size_t size_;
  ImplodeOptions options_;
  uint32_t window_;
  uint32_t chainLimit_;
  BitWriter bits_;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
  std::vector<int32_t> lastPair_;
  int64_t inserted_ = -1;
};

}  // namespace

bool ImplodeEncode(const uint8_t* data, size_t size, const ImplodeOptions& options, std::vector<uint8_t>& out) {
  if (options.literals > kLiteralsCoded || options.dictionaryBits < kMinDictionaryBits ||
      options.dictionaryBits > kMaxDictionaryBits || options.level < 1 || options.level > 9)
    return false;
  if (data == nullptr && size != 0) return false;
  if (size >= 0x7FFFFFFFu) return false;  // chain positions are 32-bit
  out.push_back(options.literals);
  out.push_back(static_cast<uint8_t>(options.dictionaryBits));
  const size_t start = out.size() - 2;
  Encoder(data, size, options, out).Run();
  // Explode takes a first read of 4 bytes or fewer as bad data; the empty
  // stream (header and end code) gets a zero byte after its end code.
  if (out.size() - start <= 4) out.push_back(0);
  return true;
}

}  // namespace vencode
