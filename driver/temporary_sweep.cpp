// The sweep of the temporary files that an earlier run left in a folder
// (VFileSweepTemporaries): each folder the run writes in, once, before the
// run's first write there.
#include "driver.h"

namespace vpatch {
namespace {

// The folders swept in this run, the last kSweptFolders of them: a ring of
// fixed size, so that no line of the list costs memory, and the run (one
// thread) keeps it for its whole life. A patch writes in a few folders; one
// that writes in more, taking turns among them, may sweep a folder again
// once it has left the ring, which costs one listing of it and removes
// nothing of its own (its temporary files are gone, moved or deleted,
// before the next line runs).
constexpr uint32_t kSweptFolders = 32;

struct SweptFolders {
  char folders[kSweptFolders][kPathSize];  // each with its trailing separator
  uint32_t count;                          // entries in use
  uint32_t next;                           // the entry the next folder takes
};

SweptFolders gSwept;

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folders compare as Windows compares names: without regard to ASCII case.
bool SameFolder(const char* a, const char* b) {
  for (; *a != '\0' && FoldCase(*a) == FoldCase(*b); ++a, ++b) {
  }
  return *a == '\0' && *b == '\0';
}

}  // namespace

void SweepTargetFolder(const char* target) {
  uint32_t end = VStrLen(target);
  while (end > 0 && target[end - 1] != '\\' && target[end - 1] != '/') --end;
  if (end == 0 || end >= kPathSize) return;  // no folder named: nothing to sweep
  char folder[kPathSize];
  VStrCopy(folder, target, end + 1);
  for (uint32_t i = 0; i < gSwept.count; ++i) {
    if (SameFolder(gSwept.folders[i], folder)) return;
  }
  VStrCopy(gSwept.folders[gSwept.next], folder, kPathSize);
  gSwept.next = (gSwept.next + 1) % kSweptFolders;
  if (gSwept.count < kSweptFolders) ++gSwept.count;
  // A folder that cannot be read is the write's to report, if it fails.
  VFileSweepTemporaries(folder, nullptr);
}

}  // namespace vpatch
