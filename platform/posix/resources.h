// ---- Resources of data (resources.cpp) ---------------------------------------
// The program's resources of user-defined types (such as the public key of
// type 256), generated at build time from the same resource scripts that the
// Windows build compiles. Names and types are numbers (MAKEINTRESOURCEA or
// "#NNN") or strings, which compare without regard to ASCII case. The string
// table and the message table are reached through LoadStringA and
// FormatMessageA only; icons are not kept here.
#pragma once

struct VPosixResource;
typedef struct VPosixResource* HRSRC;
typedef HANDLE HGLOBAL;

#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(id))))
#define RT_RCDATA MAKEINTRESOURCEA(10)

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L

// The resource of the type and name in the program's module (module null or
// the program's). Null with ERROR_RESOURCE_TYPE_NOT_FOUND when no resource
// has the type, ERROR_RESOURCE_NAME_NOT_FOUND when none of that type has the
// name, ERROR_RESOURCE_DATA_NOT_FOUND for another module, 87 for a null name
// or type.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// The resource's data as a handle for LockResource; null with
// ERROR_INVALID_HANDLE for a null or foreign resource. The data lives as
// long as the program.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The first byte of the data (the handle itself); null for null.
LPVOID LockResource(HGLOBAL data);
// The data's size in bytes; 0 with ERROR_INVALID_HANDLE for a null or
// foreign resource.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Nothing to release: FALSE, as on 32-bit Windows.
BOOL FreeResource(HGLOBAL data);
