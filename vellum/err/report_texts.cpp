// The twelve texts of the fatal error report.
#include "report.h"

namespace {
// The built-in texts, used when the program's string resources lack one.
// They equal the resources' texts.
const char* const kBuiltInTexts[kReportTextCount] = {
    "ERROR #%u (0x%08x)",
    "This application has encountered a critical error:\n\n%s\n",
    "Program:\t%s\n",
    "File:\t%s\nLine:\t%d\n",
    "Function:\t%s\n",
    "Object:\t%s\n",
    "Handle:\t%s\n",
    "Expr:\t%s\n\n",
    "\n%s\n\n",
    "Press OK to terminate the application.",
    "Do you wish to terminate the application?",
    "File:\t%s\n",
};
constexpr UINT kFirstTextId = 0x5100;

char textBuffer[256];
}  // namespace

const char* ReportText(int index) {
  if (index < 0 || index >= kReportTextCount) return "";
  if (LoadStringA(GetModuleHandleA(nullptr), kFirstTextId + static_cast<UINT>(index), textBuffer,
                  sizeof textBuffer) > 0)
    return textBuffer;
  return kBuiltInTexts[index];
}
