// The Win32 subset that the library calls, implemented on POSIX.
//
// The library is written against the Win32 API. On Windows this header's twin
// (platform/win32/vplatform.h) includes the SDK; here the same names are
// declared and implemented by the files of platform/posix/, one file per group
// of calls. Only what the library really calls is here, with the behaviour the
// library relies on: return values, last-error codes, and paths in Windows
// form ('\' separators) that are mapped to '/' on the way to the file system.
//
// Thread safety: every call may be made from any thread; the last-error code
// is per thread.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/single_threaded.h>

// ---- Basic types -----------------------------------------------------------
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;

struct VPosixModule;
typedef struct VPosixModule* HMODULE;
typedef HMODULE HINSTANCE;
struct VPosixWindow;
typedef struct VPosixWindow* HWND;

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// ---- Error codes -----------------------------------------------------------
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_IO_PENDING 997L
#define ERROR_FILE_INVALID 1006L
#define ERROR_NOT_AUTHENTICATED 1244L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

// ---- Last error (errors.cpp) -------------------------------------------------
void SetLastError(DWORD code);
DWORD GetLastError(void);

// ---- Critical sections (sync.cpp) ------------------------------------------
// A re-entrant lock, as on Windows: the owning thread may enter it again and
// must leave it as often as it entered. A futex word (0 free, 1 held, 2 held
// with waiters), the owner's thread id and the depth; entering a free lock is
// one atomic exchange, and only a contended one calls the kernel. Entering
// and leaving without contention are inline here; waiting and waking are in
// sync.cpp.
typedef struct VPosixCriticalSection {
  uint32_t state;
  uint32_t owner;
  uint32_t recursion;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// The calling thread's id (never 0), kept per thread once asked: a plain
// thread-local word that needs no initialisation guard.
extern __thread uint32_t vposixThreadId;
uint32_t VPosixFetchThreadId(void);
static inline uint32_t VPosixThreadId(void) {
  uint32_t id = vposixThreadId;
  return id != 0 ? id : VPosixFetchThreadId();
}
// The slow halves: waiting for a held lock, waking a waiter.
void VPosixEnterContended(LPCRITICAL_SECTION section, uint32_t self);
void VPosixWakeWaiter(LPCRITICAL_SECTION section);

// While the process has only ever had one thread (the C library's flag,
// cleared for good when a second thread is made), nothing can race for a
// lock: entering and leaving then write the same words, with plain stores
// in place of the atomic exchanges, which cost more than the rest of a short
// critical section. A thread is never made between a thread's check and its
// store, since only that thread runs; a lock entered this way and left
// after a second thread exists is left as usual (its state word is 1, as an
// exchange would have made it).
static inline BOOL VPosixOneThread(void) { return __libc_single_threaded != 0; }
// Whether the process has one thread, as far as the platform can tell
// cheaply (the Windows twin always says no).
static inline BOOL VPlatformOneThread(void) { return VPosixOneThread(); }

// Entering tries the exchange first and looks at `owner` only when it fails:
// a lock last held on another core then moves here in one step, where a
// read before the exchange would fetch it shared and then again to write.
static inline void EnterCriticalSection(LPCRITICAL_SECTION section) {
  uint32_t self = VPosixThreadId();
  if (VPosixOneThread() && __atomic_load_n(&section->state, __ATOMIC_RELAXED) == 0) {
    __atomic_store_n(&section->state, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&section->owner, self, __ATOMIC_RELAXED);
    section->recursion = 1;
    return;
  }
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(&section->state, &expected, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    __atomic_store_n(&section->owner, self, __ATOMIC_RELAXED);
    section->recursion = 1;
    return;
  }
  if (__atomic_load_n(&section->owner, __ATOMIC_RELAXED) == self) {
    ++section->recursion;
    return;
  }
  VPosixEnterContended(section, self);
}

static inline void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (__atomic_load_n(&section->owner, __ATOMIC_RELAXED) != VPosixThreadId()) return;  // not ours
  if (--section->recursion > 0) return;
  __atomic_store_n(&section->owner, 0, __ATOMIC_RELAXED);
  if (VPosixOneThread()) {
    __atomic_store_n(&section->state, 0, __ATOMIC_RELAXED);  // no thread can be waiting
    return;
  }
  if (__atomic_exchange_n(&section->state, 0, __ATOMIC_RELEASE) == 2) VPosixWakeWaiter(section);
}

// ---- Files: find (find.cpp) ------------------------------------------------
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// A symbolic link (GetFileAttributesA and the find data).
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// The last path component may hold the wildcards '*' and '?'. Names compare
// exactly first; when nothing matches exactly, without regard to ASCII case,
// since the library's paths come from a case-insensitive world. A link is
// described as Windows describes one: FILE_ATTRIBUTE_REPARSE_POINT, with
// FILE_ATTRIBUTE_DIRECTORY when it leads to a folder, size 0, its own
// times; one that leads nowhere is listed too.
HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// ---- Modules and resources (module.cpp, resources.cpp) ----------------------
// The program is the only module. Its file name is given in Windows form.
HMODULE GetModuleHandleA(LPCSTR name);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// ---- Entry (entry/winmain_entry.cpp, the vplatform_winmain library) -----------
// A program that links vplatform_winmain starts in WinMain, as a Windows GUI
// program does; the arguments come as one command line.
#define SW_SHOWDEFAULT 10
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int show);

// ---- Messages (message.cpp) ------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define LANG_USER_DEFAULT 0x0400

// Texts come from the program's message table (FROM_HMODULE) or from the
// built-in texts of the system codes the library sets (FROM_SYSTEM). Inserts
// such as %1 are left as they stand. Returns the characters written without
// the NUL; 0 with ERROR_MR_MID_NOT_FOUND for an unknown code and
// ERROR_INSUFFICIENT_BUFFER when the text does not fit.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer,
                     DWORD size, va_list* arguments);

// ---- Formatting (format.cpp) -----------------------------------------------
// Writes at most 1024 characters including the NUL, as the system's own does.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// ---- User interface (user.cpp) ---------------------------------------------
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// The box is written to standard error: caption, text and buttons. The answer
// comes from the environment setting VELLUM_MESSAGEBOX_ANSWER (ok, yes, no,
// cancel, or fail for a box that cannot be shown: 0 with error 1400); the
// default is ok. An answer that the box's buttons do not offer counts as its
// first button. VELLUM_MESSAGEBOX_DELAY_MS holds the box open that long first.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

// ---- Debugger (debug.cpp) ----------------------------------------------------
// Debugger output goes to standard error when VELLUM_DEBUG_OUTPUT is set to a
// value other than 0; otherwise it is dropped, as with no debugger attached.
void OutputDebugStringA(LPCSTR text);
BOOL IsDebuggerPresent(void);
void DebugBreak(void);

// ---- Processes (process.cpp) -----------------------------------------------
#define STILL_ACTIVE 259

// Reports Windows NT: the top bit is clear.
DWORD GetVersion(void);
HANDLE GetCurrentProcess(void);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);
// The current process (STILL_ACTIVE) or a child started by CreateProcessA
// (its exit code once it has ended, 128 + the signal for one ended by a
// signal; STILL_ACTIVE before).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
// Ends the current process at once with the code (no exit handlers run, as on
// Windows). Other process handles are not supported: error 6.
BOOL TerminateProcess(HANDLE process, UINT code);
// Ends the process with the code. As on Windows, where the other threads are
// ended first and a program's exit handlers do not run, no exit handler runs
// (they could wait on threads that the ending thread holds up); standard
// streams are flushed.
[[noreturn]] void ExitProcess(UINT code);
void Sleep(DWORD milliseconds);
DWORD GetTickCount(void);

// ---- Environment (environment.cpp) --------------------------------------------
#define ERROR_ENVVAR_NOT_FOUND 203L

// The variable's value, its name matched without regard to ASCII case. Returns
// the characters copied without the NUL; when the value and its NUL do not
// fit, the size needed (NUL included) and the buffer untouched; 0 for an empty
// value, and 0 with ERROR_ENVVAR_NOT_FOUND when there is no such variable.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);

// ---- Paths (path.cpp) --------------------------------------------------------
// Converts between the Windows form the library uses and the POSIX form of the
// file system. Internal to the layer and its tests.
//
// The root: a Windows path that begins with a separator names the root of
// the drive, which is "/" or, with the setting VELLUM_ROOT (a POSIX folder),
// that folder; ".." never climbs above it. So tests of paths such as
// "\Patch_rt.vlm" run inside a folder of their own. With the setting, every
// rooted path lies below the folder, and the working folder and the program
// should lie there too.
namespace vposix {
// Copies a Windows-form path to a POSIX one: '\' becomes '/', a rooted path
// goes below the root, and a path that does not exist as written is looked
// up component by component without regard to ASCII case, as Windows finds
// names (the first match in byte order; the rest kept as written from the
// first component that matches nothing). Returns false when it does not fit
// (size includes the NUL).
bool ToPosixPath(const char* windowsPath, char* out, size_t size);
// The reverse: a path below the root loses the root's folder, and '/'
// becomes '\'. A path outside the root keeps its folders.
bool ToWindowsPath(const char* posixPath, char* out, size_t size);
}  // namespace vposix

// ---- Further groups of calls, one header and one source file each ----------
#include "handles.h"
#include "registry.h"
#include "files.h"
#include "memory.h"
#include "drives.h"
#include "events.h"
#include "mapping.h"
#include "resources.h"
#include "library.h"
#include "crypto.h"
#include "threads.h"
#include "child_processes.h"
