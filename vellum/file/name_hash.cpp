// The name hash and the keys derived from names.
#include "file/crypt.h"
#include "file/format.h"

// Hashes a name byte by byte through one table row; file keys and table keys are this same hash
// taken with the key type.
uint32_t HashName(const char* name, uint32_t hashType) {
  // The mask keeps the row index within 0 to 3.
  const uint32_t* row = vcrypt::kCryptTable.words + (hashType & 3u) * vcrypt::kSubTableSize;
  uint32_t a = vcrypt::kHashStartA;
  uint32_t b = vcrypt::kHashStartB;
  if (name == nullptr) return a;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    const uint32_t u = vformat::FoldNameByte(*p);
    a = (a + b) ^ row[u];
    // Reads the a just updated above, so the two steps cannot be swapped.
    b = b * vcrypt::kHashMultiplier + u + a + vcrypt::kHashIncrement;
  }
  return a;
}

const char* BaseName(const char* name) {
  if (name == nullptr) return "";
  const char* base = name;
  for (const char* p = name; *p != 0; ++p) {
    // A '/' does not separate; "x\y:z" gives "z".
    if (*p == '\\' || *p == ':') base = p + 1;
  }
  return base;
}

uint32_t FileKey(const char* name, uint32_t flags, uint32_t archiveRelativeOffset,
                 uint32_t fileSize) {
  uint32_t key = HashName(BaseName(name), vcrypt::kHashTypeKey);
  // The sum comes before the XOR: key 5, offset 3, size 1 give 9.
  if ((flags & vformat::BLOCK_FIX_KEY) != 0) key = (key + archiveRelativeOffset) ^ fileSize;
  return key;
}

uint32_t HashTableKey() { return HashName(vformat::kHashTableKeyName, vcrypt::kHashTypeKey); }
uint32_t BlockTableKey() { return HashName(vformat::kBlockTableKeyName, vcrypt::kHashTypeKey); }
