// FindTriples: the copy-add codec's scan. The old file's suffixes are
// sorted once (libdivsufsort); then the new file is scanned from the front.
// At each place the longest match in the old file is found by a binary
// search of the sorted suffixes, and compared with how well the old file
// still lines up at the offset of the last match ("the score"): a new match
// is taken only when it is exact where the old offset was, or longer than
// the old offset's run by more than kBetterBy bytes. Between two taken
// matches, the stretch after the earlier one is extended forwards while at
// least half its bytes agree (those are the add bytes, which the diff
// stream carries as small differences), the later one backwards the same
// way, and what lies between is extra bytes, carried as they are.
#include <divsufsort.h>
#include <string.h>

#include "delta_encode.h"

namespace vdeltaenc {
namespace {

// How much longer than the old offset's run a new match must be to be taken.
constexpr int64_t kBetterBy = 8;

struct Texts {
  const uint8_t* old;
  int64_t oldSize;
  const uint8_t* next;
  int64_t nextSize;
  const saidx_t* sorted;  // the old file's suffixes, in order
};

int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize) {
  int64_t i = 0;
  while (i < aSize && i < bSize && a[i] == b[i]) ++i;
  return i;
}

// The longest match of next[at, ...) among the old file's suffixes: its
// length, and its place in *position.
int64_t LongestMatch(const Texts& t, int64_t at, int64_t* position) {
  const uint8_t* want = t.next + at;
  const int64_t wantSize = t.nextSize - at;
  int64_t low = 0;
  int64_t high = t.oldSize - 1;
  while (high - low >= 2) {
    const int64_t middle = low + (high - low) / 2;
    const int64_t start = t.sorted[middle];
    const int64_t length = t.oldSize - start < wantSize ? t.oldSize - start : wantSize;
    if (memcmp(t.old + start, want, static_cast<size_t>(length)) < 0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const int64_t a = t.sorted[low];
  const int64_t b = t.sorted[high];
  const int64_t x = MatchLength(t.old + a, t.oldSize - a, want, wantSize);
  const int64_t y = MatchLength(t.old + b, t.oldSize - b, want, wantSize);
  *position = x > y ? a : b;
  return x > y ? x : y;
}

bool Agrees(const Texts& t, int64_t oldAt, int64_t nextAt) {
  return oldAt >= 0 && oldAt < t.oldSize && t.old[oldAt] == t.next[nextAt];
}

}  // namespace

bool FindTriples(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t nextSize,
                 std::vector<Triple>& triples) {
  triples.clear();
  constexpr size_t kMost = 0x7FFFFFFF;
  if (oldSize > kMost || nextSize > kMost) return false;
  if (nextSize == 0) return true;
  std::vector<saidx_t> sorted(oldSize == 0 ? 1 : oldSize);
  if (oldSize != 0 &&
      divsufsort(old, sorted.data(), static_cast<saidx_t>(oldSize)) != 0) {
    return false;
  }
  const Texts t{old, static_cast<int64_t>(oldSize), next, static_cast<int64_t>(nextSize),
                sorted.data()};
  int64_t scan = 0, length = 0, position = 0;
  int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
  while (scan < t.nextSize) {
    int64_t score = 0;
    int64_t counted = scan += length;
    for (; scan < t.nextSize; ++scan) {
      length = t.oldSize == 0 ? 0 : LongestMatch(t, scan, &position);
      for (; counted < scan + length; ++counted) {
        if (Agrees(t, counted + lastOffset, counted)) ++score;
      }
      if ((length == score && length != 0) || length > score + kBetterBy) break;
      if (Agrees(t, scan + lastOffset, scan)) --score;
    }
    if (length == score && scan != t.nextSize) continue;

    // Forwards from the last match: the longest stretch at least half of
    // whose bytes agree, its balance (agreeing twice, less its length) best.
    int64_t forward = 0;
    for (int64_t i = 0, agree = 0, best = 0; lastScan + i < scan && lastPosition + i < t.oldSize;) {
      if (t.old[lastPosition + i] == t.next[lastScan + i]) ++agree;
      ++i;
      if (agree * 2 - i > best * 2 - forward) {
        best = agree;
        forward = i;
      }
    }
    // Backwards from the new match, the same way.
    int64_t backward = 0;
    if (scan < t.nextSize) {
      for (int64_t i = 1, agree = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
        if (t.old[position - i] == t.next[scan - i]) ++agree;
        if (agree * 2 - i > best * 2 - backward) {
          best = agree;
          backward = i;
        }
      }
    }
    // Where the two stretches overlap, the cut that keeps most agreement.
    if (lastScan + forward > scan - backward) {
      const int64_t overlap = (lastScan + forward) - (scan - backward);
      int64_t keep = 0;
      for (int64_t i = 0, balance = 0, best = 0; i < overlap; ++i) {
        if (t.next[lastScan + forward - overlap + i] == t.old[lastPosition + forward - overlap + i]) {
          ++balance;
        }
        if (t.next[scan - backward + i] == t.old[position - backward + i]) --balance;
        if (balance > best) {
          best = balance;
          keep = i + 1;
        }
      }
      forward += keep - overlap;
      backward -= keep;
    }
    const int64_t copy = (scan - backward) - (lastScan + forward);
    const int64_t seek = (position - backward) - (lastPosition + forward);
    if (forward == 0 && copy == 0 && !triples.empty()) {
      // A triple that makes nothing only moves the old position: the one
      // before it moves it instead.
      triples.back().seek += static_cast<int32_t>(seek);
    } else {
      triples.push_back(Triple{static_cast<uint32_t>(forward), static_cast<uint32_t>(copy),
                               static_cast<int32_t>(seek)});
    }
    lastScan = scan - backward;
    lastPosition = position - backward;
    lastOffset = position - scan;
  }
  return true;
}

}  // namespace vdeltaenc
