// ---- Libraries loaded at run time (library.cpp) ------------------------------
// The one library that can be loaded is "advapi32.dll" (any case, with or
// without ".dll"): its entry points are the CryptoAPI calls of crypto.h,
// found by their exact names. Any other name fails with ERROR_MOD_NOT_FOUND.
// The library counts its loads; GetProcAddress on a library whose loads have
// all been freed, or on a handle that is no library, fails with
// ERROR_MOD_NOT_FOUND, and so does FreeLibrary. The program's own module
// exports nothing (ERROR_PROC_NOT_FOUND).
#pragma once

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

// As the system declares it: a function of unknown type. Cast it to the
// entry point's real type through void (*)(void).
typedef intptr_t (*FARPROC)(void);

HMODULE LoadLibraryA(LPCSTR name);
// `name` is an entry point's name; ordinals (values below 0x10000) are not
// exported here (ERROR_PROC_NOT_FOUND). A null module is the program.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
