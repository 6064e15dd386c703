// The progress bar of the commands that move many bytes (create, extract):
// on standard error, only when that is a terminal and the work is large,
// redrawn at each whole percent.
#pragma once

#include <stdint.h>

class Progress {
 public:
  // From this many bytes on a terminal gets a bar.
  static constexpr uint64_t kLargeWork = 8u << 20;

  // A bar for `total` bytes, shown when `wanted` (no --quiet), standard
  // error is a terminal and the total is large.
  Progress(bool wanted, uint64_t total);
  void Add(uint64_t bytes);
  // Clears the bar before a line of text, and at the end.
  void Clear();

 private:
  bool shown_;
  uint64_t total_;
  uint64_t done_ = 0;
  int percent_ = -1;
};
