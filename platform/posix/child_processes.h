// ---- Child processes (process_create.cpp, command_line.cpp) -------------------
// CreateProcessA starts a program with posix_spawn, never through a shell.
// The program is found in the command line as Windows finds it:
// - a command line that begins with '"' names the program up to the next '"'
//   (none: 2); a folder there fails with 5;
// - otherwise the line is tried up to each blank or tab in turn, shortest
//   first, and the first candidate that names an existing file is the
//   program (none: 2), so an unquoted "C:\Program Files\x.exe" starts
//   "C:\Program.exe" when there is one, as on Windows;
// - a candidate without an extension is tried with ".exe" first and then as
//   written (native programs have none); one without a separator is looked
//   for in the program's folder, the working folder and then PATH; a
//   relative one from the working folder.
// The arguments after the program are split as CommandLineToArgvW splits
// them; the child's argv[0] is the program's POSIX path. The child runs in
// `currentDirectory` (null: ours; missing, empty or not a folder: 267), with
// `environment` (an ANSI block; null: ours), inherits no descriptor beyond
// standard input, output and error, and starts with the default signal
// dispositions and mask. A file that is no program fails with 193, one that
// may not be run with 5.
//
// Process and thread handles (vposix::kHandleProcess) are closed with
// CloseHandle; WaitForSingleObject waits for the child's end and
// GetExitCodeProcess gives its exit code (STILL_ACTIVE before). A child whose
// handles are all closed before it was waited for is reaped when it ends, so
// none is left behind as a zombie.
#pragma once

#define NORMAL_PRIORITY_CLASS 0x00000020
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DIRECTORY 267L

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// See the top of this header. `applicationName` must be null (87): the
// program always comes from the command line. `creationFlags` may be 0 or
// NORMAL_PRIORITY_CLASS (87 otherwise); the security attributes and
// `inheritHandles` are accepted and change nothing. `startupInfo` and
// `processInformation` must not be null (87). The command line is not
// changed.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);

namespace vposix {
// For WaitForSingleObject: waits for the child of a process or thread handle.
DWORD WaitForChild(HANDLE handle, DWORD milliseconds);
// For GetExitCodeProcess on a child's handle.
BOOL ChildExitCode(HANDLE handle, LPDWORD code);
}  // namespace vposix
