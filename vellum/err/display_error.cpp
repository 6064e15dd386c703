// The fatal error report.
#include <atomic>

#include "report.h"

namespace {
// `reporting`: a report is being built or shown. `terminating`: the user has
// confirmed the end of the process; never cleared. Both are tested before the
// module lock is entered, so a report raised while another is under way (in
// any thread, or from inside the report) returns at once.
std::atomic<bool> reporting{false};
std::atomic<bool> terminating{false};

constexpr uint32_t kBodySize = 1024;
constexpr uint32_t kErrorTextSize = 256;
constexpr UINT kStyleBase = MB_ICONHAND | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;

void EndProcess(uint32_t exitCode) {
  terminating = true;
  if ((GetVersion() & 0x80000000u) == 0) {
    TerminateProcess(GetCurrentProcess(), exitCode);
    return;
  }
  // Windows 95 and 98: a process whose exit code is already set is ending
  // and is not ended here.
  DWORD own = 0;
  if (!GetExitCodeProcess(GetCurrentProcess(), &own) || own == STILL_ACTIVE)
    TerminateProcess(GetCurrentProcess(), exitCode);
}
}  // namespace

BOOL VErrDisplayError(uint32_t code, const char* name, int32_t line, const char* description,
                      BOOL recoverable, uint32_t exitCode) {
  if (terminating) return FALSE;
  // Claiming the flag and testing it are one step, so two threads cannot
  // both go on to show a box.
  if (reporting.exchange(true)) {
    if (!recoverable && IsDebuggerPresent()) DebugBreak();
    return FALSE;
  }
  DWORD callersError = GetLastError();  // the report sets no error of its own
  EnterCriticalSection(ErrorModuleLock());

  char programPath[MAX_PATH] = {0};
  GetModuleFileNameA(nullptr, programPath, sizeof programPath);
  char caption[MAX_PATH];
  ReportCaption(programPath, caption, sizeof caption);
  char errorText[kErrorTextSize];
  ReportErrorText(code, errorText, sizeof errorText);

  char body[kBodySize];
  FormatDebuggerLine(body, sizeof body, name, line, code, errorText);
  OutputDebugStringA(body);

  ReportBody parts = {code, errorText, programPath, name, line, description, recoverable};
  FormatReportBody(body, sizeof body, parts);
  int answer = MessageBoxA(nullptr, body, caption,
                           kStyleBase | (recoverable ? MB_YESNOCANCEL : MB_OKCANCEL));
  LeaveCriticalSection(ErrorModuleLock());

  if (answer == IDNO && recoverable) {
    reporting = false;
    SetLastError(callersError);
    return TRUE;
  }
  if (answer == IDCANCEL && IsDebuggerPresent()) DebugBreak();
  EndProcess(exitCode);
  reporting = false;
  SetLastError(callersError);
  return FALSE;
}
