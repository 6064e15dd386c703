// String resources, message-table look-up and resources of data over the
// generated tables.
#include <strings.h>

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

namespace {

// A resource type or name as a caller gives it: a number (a value below
// 0x10000, or "#" and decimal digits) or a name.
struct ResourceKey {
  bool isNumber;
  uint32_t number;
  const char* name;
};

ResourceKey KeyOf(LPCSTR text) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  if (value < 0x10000) return ResourceKey{true, static_cast<uint32_t>(value), nullptr};
  if (text[0] == '#' && text[1] != '\0') {
    uint32_t number = 0;
    const char* digit = text + 1;
    for (; *digit >= '0' && *digit <= '9' && number <= 0xFFFF; ++digit) {
      number = number * 10 + static_cast<uint32_t>(*digit - '0');
    }
    if (*digit == '\0' && number <= 0xFFFF) return ResourceKey{true, number, nullptr};
  }
  return ResourceKey{false, 0, text};
}

bool Matches(const ResourceKey& key, uint32_t number, const char* name) {
  if (key.isNumber) return name == nullptr && number == key.number;
  return name != nullptr && strcasecmp(name, key.name) == 0;
}

bool IsProgram(HMODULE module) { return module == nullptr || module == GetModuleHandleA(nullptr); }

// The table entry behind a resource handle, or null (with 6).
const vposix::ResourceData* EntryOf(HRSRC resource) {
  const auto* entry = reinterpret_cast<const vposix::ResourceData*>(resource);
  const vposix::ResourceData* end = vposix::kDataTable + vposix::kDataTableSize;
  if (entry == nullptr || std::find_if(vposix::kDataTable, end, [entry](const auto& each) {
                            return &each == entry;
                          }) == end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return entry;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsProgram(module)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const ResourceKey typeKey = KeyOf(type);
  const ResourceKey nameKey = KeyOf(name);
  bool typeFound = false;
  for (size_t i = 0; i < vposix::kDataTableSize; ++i) {
    const vposix::ResourceData& entry = vposix::kDataTable[i];
    if (!Matches(typeKey, entry.typeId, entry.typeName)) continue;
    typeFound = true;
    if (Matches(nameKey, entry.nameId, entry.name)) {
      return reinterpret_cast<HRSRC>(const_cast<vposix::ResourceData*>(&entry));
    }
  }
  SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  (void)module;
  const vposix::ResourceData* entry = EntryOf(resource);
  return entry != nullptr ? const_cast<unsigned char*>(entry->bytes) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  (void)module;
  const vposix::ResourceData* entry = EntryOf(resource);
  return entry != nullptr ? entry->size : 0;
}

BOOL FreeResource(HGLOBAL data) {
  (void)data;
  return FALSE;
}
