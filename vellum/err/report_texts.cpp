// The twelve texts of the fatal error report.
#include "report.h"
#include "report_texts.h"

namespace {
// The built-in texts, used when the program's string resources lack one:
// the same list as the resources'.
#define VELLUM_REPORT_TEXT(id, text) text,
const char* const kBuiltInTexts[] = {VELLUM_REPORT_TEXTS};
#undef VELLUM_REPORT_TEXT
static_assert(sizeof kBuiltInTexts / sizeof kBuiltInTexts[0] == kReportTextCount,
              "one built-in text per report text");
constexpr UINT kFirstTextId = VELLUM_REPORT_TEXT_FIRST_ID;

char textBuffer[256];
}  // namespace

const char* ReportText(int index) {
  if (index < 0 || index >= kReportTextCount) return "";
  if (LoadStringA(GetModuleHandleA(nullptr), kFirstTextId + static_cast<UINT>(index), textBuffer,
                  sizeof textBuffer) > 0)
    return textBuffer;
  return kBuiltInTexts[index];
}

const char* BuiltInReportText(int index) {
  if (index < 0 || index >= kReportTextCount) return "";
  return kBuiltInTexts[index];
}
