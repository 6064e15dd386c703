// The program's resources on POSIX: tables generated at build time from the
// files under resources/ that the Windows build compiles with windmc/windres.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vposix {

struct ResourceText {
  uint32_t id;
  const char* text;
};

// Sorted by id; generated.
extern const ResourceText kMessageTable[];
extern const size_t kMessageTableSize;
extern const ResourceText kStringTable[];
extern const size_t kStringTableSize;

// The text of a message-table entry or string resource, or null.
const char* FindMessageText(uint32_t id);
const char* FindStringText(uint32_t id);

}  // namespace vposix
