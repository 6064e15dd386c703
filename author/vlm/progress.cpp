// The progress bar: "[####    ]  50%" redrawn in place with a carriage return.
#include "progress.h"

#include <stdio.h>
#include <unistd.h>

namespace {

// Counts bytes and redraws a fixed-width bar when the whole percent changes; Clear blanks it and
// lets the next Add draw it again.
constexpr int kBarWidth = 40;

}  // namespace

Progress::Progress(bool wanted, uint64_t total)
    : shown_(wanted && total >= kLargeWork && isatty(STDERR_FILENO)), total_(total) {}

void Progress::Add(uint64_t bytes) {
  done_ += bytes;
  if (!shown_ || total_ == 0) return;
  // Capped so that surplus bytes stay at 100% and the padding width cannot turn negative.
  const uint64_t done = done_ < total_ ? done_ : total_;
  const int filled = static_cast<int>(done * kBarWidth / total_);
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
          kBarWidth - filled, "", percent);
  fflush(stderr);
}

void Progress::Clear() {
  if (!shown_ || percent_ < 0) return;
  // The bar takes 47 columns at most, so 48 blanks cover it.
  fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
  percent_ = -1;
}
