// MessageBoxA on a terminal: the box goes to standard error, the answer comes
// from the environment so that tests and scripts can choose it.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "vplatform.h"

namespace {
struct ButtonSet {
  const char* labels;
  int buttons[3];
};

// Indexed by the low four bits of the style.
const ButtonSet kButtonSets[] = {
    {"OK", {IDOK, 0, 0}},
    {"OK Cancel", {IDOK, IDCANCEL, 0}},
    {"Abort Retry Ignore", {IDABORT, IDRETRY, IDIGNORE}},
    {"Yes No Cancel", {IDYES, IDNO, IDCANCEL}},
    {"Yes No", {IDYES, IDNO, 0}},
    {"Retry Cancel", {IDRETRY, IDCANCEL, 0}},
};

int AnswerFromSetting(bool* fail) {
  const char* setting = std::getenv("VELLUM_MESSAGEBOX_ANSWER");
  *fail = false;
  if (setting == nullptr || setting[0] == '\0' || strcasecmp(setting, "ok") == 0) return IDOK;
  if (strcasecmp(setting, "yes") == 0) return IDYES;
  if (strcasecmp(setting, "no") == 0) return IDNO;
  if (strcasecmp(setting, "cancel") == 0) return IDCANCEL;
  if (strcasecmp(setting, "abort") == 0) return IDABORT;
  if (strcasecmp(setting, "retry") == 0) return IDRETRY;
  if (strcasecmp(setting, "ignore") == 0) return IDIGNORE;
  *fail = true;  // "fail", or anything unknown: the box cannot be shown
  return 0;
}
}  // namespace

int MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT style) {
  UINT setIndex = style & 0xF;
  if (setIndex >= sizeof kButtonSets / sizeof kButtonSets[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ButtonSet& set = kButtonSets[setIndex];
  bool fail = false;
  int answer = AnswerFromSetting(&fail);
  // A user takes a while to answer: VELLUM_MESSAGEBOX_DELAY_MS keeps the box
  // "open" that long, so that tests can raise events while it is shown.
  if (const char* delay = std::getenv("VELLUM_MESSAGEBOX_DELAY_MS"))
    Sleep(static_cast<DWORD>(std::strtoul(delay, nullptr, 10)));
  if (fail) {
    std::fprintf(stderr, "[message box could not be shown] %s\n", caption ? caption : "Error");
    std::fflush(stderr);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  bool offered = false;
  for (int button : set.buttons) offered = offered || button == answer;
  if (!offered) answer = set.buttons[0];
  std::fprintf(stderr, "[message box] %s\n%s\n[buttons: %s] answer %d\n",
               caption ? caption : "Error", text ? text : "", set.labels, answer);
  std::fflush(stderr);
  return answer;
}
