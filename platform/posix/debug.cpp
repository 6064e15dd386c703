// Debugger services: output to standard error on request, tracer detection.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vplatform.h"

void OutputDebugStringA(LPCSTR text) {
  const char* setting = std::getenv("VELLUM_DEBUG_OUTPUT");
  if (text == nullptr || setting == nullptr || setting[0] == '\0' || std::strcmp(setting, "0") == 0)
    return;
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

BOOL IsDebuggerPresent(void) {
  // A process under a debugger has a tracer: /proc/self/status says which.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return FALSE;
  char line[256];
  BOOL traced = FALSE;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}

void DebugBreak(void) { raise(SIGTRAP); }
