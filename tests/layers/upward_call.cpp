// A piece of the bottom layer (base) that calls the top one (the archive
// module): its layer check must not link.
#include "vapi.h"

BOOL OpenFromBase(const char* path) {
  HANDLE archive = nullptr;
  return VFileOpenArchive(path, 0, 0, &archive);
}
