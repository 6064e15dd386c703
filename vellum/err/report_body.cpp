// The pieces of the fatal error report. Each is formatted into a caller's
// buffer with bounded appends, so no text, however long, passes its end.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "report.h"

namespace {
// The report's formats come from the program's own resources.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Appends formatted text to the NUL-terminated text in `out`, using at most
// `limit` bytes of it in all, NUL included.
void AppendFormat(char* out, uint32_t limit, const char* format, ...) {
  if (limit == 0) return;
  size_t length = strnlen(out, limit);
  if (length + 1 >= limit) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(out + length, limit - length, format, arguments);
  va_end(arguments);
}
#pragma GCC diagnostic pop

// The report text that shows a name, chosen by the line value.
const char* NameFormat(int32_t line) {
  switch (line) {
    case VERR_LINE_DATA_FILE: return ReportText(11);
    case VERR_LINE_HANDLE: return ReportText(6);
    case VERR_LINE_OBJECT: return ReportText(5);
    case VERR_LINE_FUNCTION: return ReportText(4);
    default: return ReportText(3);
  }
}
}  // namespace

void FormatUnknownCode(uint32_t code, char* out, uint32_t size) {
  if (size == 0) return;
  out[0] = '\0';
  AppendFormat(out, size, ReportText(0), code & 0xFFFF, code);
}

void ReportErrorText(uint32_t code, char* out, uint32_t size) {
  if (size == 0) return;
  std::memset(out, 0, size);
  if (!VErrGetErrorStr(code, out, size) || out[0] == '\0') FormatUnknownCode(code, out, size);
}

void ReportCaption(const char* programPath, char* out, uint32_t size) {
  if (size == 0) return;
  out[0] = '\0';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(programPath, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  char* dot = VStrChr(found.cFileName, '.', TRUE);
  if (dot != nullptr) *dot = '\0';
  VStrCopy(out, found.cFileName, size < MAX_PATH ? size : MAX_PATH);
}

void FormatDebuggerLine(char* out, uint32_t size, const char* name, int32_t line, uint32_t code,
                        const char* errorText) {
  if (size == 0) return;
  out[0] = '\0';
  if (name != nullptr) AppendFormat(out, size, "%s", name);
  if (line > 0) AppendFormat(out, size, "(%u)", static_cast<uint32_t>(line));
  AppendFormat(out, size, " : error %u: %s", code & 0xFFFF, errorText);
}

void FormatReportBody(char* out, uint32_t size, const ReportBody& body) {
  if (size == 0) return;
  out[0] = '\0';
  // The closing line says which answer ends the program: keep room for it
  // and cut what comes before it (the description first) instead.
  const char* closing = ReportText(body.recoverable ? 10 : 9);
  char closingText[256];
  VStrCopy(closingText, closing, sizeof closingText);
  uint32_t closingLength = VStrLen(closingText);
  uint32_t partsLimit = closingLength < size ? size - closingLength : 1;

  AppendFormat(out, partsLimit, ReportText(1), body.errorText);
  AppendFormat(out, partsLimit, ReportText(2), body.programPath);
  if (body.name != nullptr && body.name[0] != '\0') {
    if (body.line < 0 && body.line >= VERR_LINE_DATA_FILE)
      AppendFormat(out, partsLimit, NameFormat(body.line), body.name);
    else
      AppendFormat(out, partsLimit, NameFormat(body.line), body.name, body.line);
  }
  const char* description = body.description != nullptr ? body.description : "";
  AppendFormat(out, partsLimit, ReportText(body.code == VELLUM_ASSERTION ? 7 : 8), description);
  AppendFormat(out, size, "%s", closingText);
}
