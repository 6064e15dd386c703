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

// A resource of data. Its type and its name are each a number or, when the
// string is not null, a name in upper case (as the resource compiler keeps
// it).
struct ResourceData {
  uint32_t typeId;
  const char* typeName;
  uint32_t nameId;
  const char* name;
  const unsigned char* bytes;  // never null
  uint32_t size;
};

// In the order of the resource scripts; generated.
extern const ResourceData kDataTable[];
extern const size_t kDataTableSize;

// The text of a message-table entry or string resource, or null.
const char* FindMessageText(uint32_t id);
const char* FindStringText(uint32_t id);

}  // namespace vposix
