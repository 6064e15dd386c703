// The import table of the program's own module: each imported library has a
// descriptor whose name table (OriginalFirstThunk) lists the functions by
// name and whose address table (FirstThunk) holds, slot for slot, where the
// loader found them. Calls go through the address table, so a slot changed
// here changes where the program's calls of that function go.
#include <windows.h>

#include <cstring>

#include "import_patch_win32.h"

namespace vtest {

void* RedirectKernel32Import(const char* name, void* replacement) {
  return RedirectImport("kernel32.dll", name, replacement);
}

void* RedirectImport(const char* library, const char* name, void* replacement) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (const IMAGE_IMPORT_DESCRIPTOR* imported =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imported->Name != 0; ++imported) {
    if (_stricmp(reinterpret_cast<const char*>(base + imported->Name), library) != 0 ||
        imported->OriginalFirstThunk == 0)
      continue;
    const IMAGE_THUNK_DATA* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imported->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imported->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG) != 0) continue;  // imported by number
      const IMAGE_IMPORT_BY_NAME* entry =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(entry->Name), name) != 0) continue;
      void* before = reinterpret_cast<void*>(slots->u1.Function);
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection))
        return nullptr;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return before;
    }
  }
  return nullptr;
}

}  // namespace vtest
