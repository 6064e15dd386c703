// Redirecting the test program's own imports from kernel32 and the other
// system libraries (Windows only).
#pragma once

namespace vtest {

// Points the program's import of the kernel32 function `name` at
// `replacement`, so that every call the program's own code makes (the
// library linked into it included) reaches the replacement. Returns what the
// import pointed at before, or null when the program does not import the
// function. The system's libraries keep their own imports.
void* RedirectKernel32Import(const char* name, void* replacement);
// The same for an import from `library` ("advapi32.dll").
void* RedirectImport(const char* library, const char* name, void* replacement);

}  // namespace vtest
