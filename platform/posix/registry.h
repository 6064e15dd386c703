// ---- Registry (registry_sqlite.cpp) -------------------------------------------
// Both hives live in one SQLite database: the file named by VELLUM_REGISTRY,
// else $XDG_DATA_HOME/vellum/registry.sqlite (or ~/.local/share/vellum/...),
// read each time a key is opened; its folder is created when missing. Key and
// value names compare without regard to ASCII case and keep the case they were
// created with; value data keep their type and bytes exactly. Every opened key
// has a connection of its own; each change is one atomic transaction, and
// any number of processes may share the file, also while it is first made
// (WAL journal, busy timeout).
//
// The calls return an error code (ERROR_SUCCESS on success) and leave the
// thread's last-error code alone, as on Windows. Besides the usual codes: 6 for
// a handle that is not a live key (HKEY_CLASSES_ROOT and HKEY_USERS are not
// kept and count as such), 5 for a change through a key opened without the
// access for it, ERROR_BADDB when the file is no sound database and
// ERROR_REGISTRY_IO_FAILED when it cannot be opened or written.
#pragma once

// SECURITY_ATTRIBUTES comes from handles.h.

struct VPosixKey;
typedef struct VPosixKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)
#define KEY_WRITE (READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
#define KEY_ALL_ACCESS 0x000F003FL

#define ERROR_BUSY 170L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BADDB 1009L
#define ERROR_REGISTRY_IO_FAILED 1016L

// Opens an existing key below `key` (a hive or an open key). A null or empty
// subKey opens `key` itself again. 2 when a key on the way is missing.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and every missing key above it in one
// transaction. `disposition` (may be null) receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. Class and security attributes are not kept.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
// Reads a value (a null or empty name is the key's default value). `type` and
// `data` may be null; with `data` null the size alone is returned. A value
// larger than *size gives ERROR_MORE_DATA with *size set to its size and the
// buffer untouched.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
// Stores `size` bytes of `data` under the name with the type, replacing any
// earlier value of that name.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
// Removes a value (a null or empty name is the default value);
// ERROR_FILE_NOT_FOUND when the key has no value of that name.
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// The value at `index` (0 on) in the order of their names (without regard
// to ASCII case):
// its name into `name` (*nameSize bytes in; its length out, NUL not
// counted), its type and its data as RegQueryValueExA gives them (each of
// type, data and dataSize may be null). ERROR_NO_MORE_ITEMS past the last
// value; ERROR_MORE_DATA when the name or the data does not fit.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Makes the key's committed changes durable in the database file.
LONG RegFlushKey(HKEY key);
// Closes an open key; the hive handles need no closing (ERROR_SUCCESS).
LONG RegCloseKey(HKEY key);
