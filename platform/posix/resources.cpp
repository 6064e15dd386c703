// String resources and message-table look-up over the generated tables.
#include <algorithm>
#include <cstring>

#include "resource_table.h"
#include "vplatform.h"

namespace vposix {
namespace {
const char* Find(const ResourceText* table, size_t size, uint32_t id) {
  const ResourceText* end = table + size;
  const ResourceText* found = std::lower_bound(
      table, end, id, [](const ResourceText& entry, uint32_t key) { return entry.id < key; });
  return found != end && found->id == id ? found->text : nullptr;
}
}  // namespace

const char* FindMessageText(uint32_t id) { return Find(kMessageTable, kMessageTableSize, id); }

const char* FindStringText(uint32_t id) { return Find(kStringTable, kStringTableSize, id); }
}  // namespace vposix

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (instance != nullptr && instance != GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer == nullptr || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = vposix::FindStringText(id);
  if (text == nullptr) {
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // As the system does: the text is cut to fit, and always ends with a NUL.
  size_t length = std::min(std::strlen(text), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}
