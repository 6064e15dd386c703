// Internals of the error module: its lock, the report texts and the pieces
// of the fatal error report, each built into a caller's buffer that is never
// written beyond its size.
#pragma once

#include "vapi.h"

// The module lock: re-entrant, created once on first use, never deleted. It
// guards the facility table and the building and showing of a report.
CRITICAL_SECTION* ErrorModuleLock();

// Report text i (0 to 11): the program's string resource 0x5100 + i, or the
// built-in text when the resource gives nothing. The result may live in one
// module-level buffer that the next call overwrites: call under the module
// lock and use it before the next call.
const char* ReportText(int index);
// Built-in text i, whatever the resources hold ("" out of range).
const char* BuiltInReportText(int index);
constexpr int kReportTextCount = 12;

// "ERROR #n (0x........)": the text of a code that has none.
void FormatUnknownCode(uint32_t code, char* out, uint32_t size);
// The error text of a code, or the form above when it has none.
void ReportErrorText(uint32_t code, char* out, uint32_t size);

// The program file's name as stored on disk, cut at its last '.'; empty when
// the file cannot be found.
void ReportCaption(const char* programPath, char* out, uint32_t size);

// "name(line) : error n: text", the line part only for a line value above 0.
void FormatDebuggerLine(char* out, uint32_t size, const char* name, int32_t line, uint32_t code,
                        const char* errorText);

struct ReportBody {
  uint32_t code;
  const char* errorText;
  const char* programPath;
  const char* name;  // may be null
  int32_t line;
  const char* description;  // may be null
  BOOL recoverable;
};
// The report's body. The closing line always fits: when the parts before it
// are too long for the buffer, they are cut.
void FormatReportBody(char* out, uint32_t size, const ReportBody& body);
