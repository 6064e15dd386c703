// The twelve texts of the fatal error report, text i being the string
// resource 0x5100 + i: the one source of the resource script (vellum.rc), of
// the library's built-in texts (used when a program's resources lack one)
// and of the native resource table, which the generator compiles in.
//
// Read by the resource compiler's preprocessor as well as by C++: macros and
// string literals only. A user of the list defines VELLUM_REPORT_TEXT(id,
// text) first.
#ifndef VELLUM_RESOURCES_REPORT_TEXTS_H
#define VELLUM_RESOURCES_REPORT_TEXTS_H

#define VELLUM_REPORT_TEXT_FIRST_ID 0x5100

#define VELLUM_REPORT_TEXTS                                                       \
  VELLUM_REPORT_TEXT(0x5100, "ERROR #%u (0x%08x)")                                \
  VELLUM_REPORT_TEXT(0x5101, "This application has encountered a critical error:\n\n%s\n") \
  VELLUM_REPORT_TEXT(0x5102, "Program:\t%s\n")                                    \
  VELLUM_REPORT_TEXT(0x5103, "File:\t%s\nLine:\t%d\n")                            \
  VELLUM_REPORT_TEXT(0x5104, "Function:\t%s\n")                                   \
  VELLUM_REPORT_TEXT(0x5105, "Object:\t%s\n")                                     \
  VELLUM_REPORT_TEXT(0x5106, "Handle:\t%s\n")                                     \
  VELLUM_REPORT_TEXT(0x5107, "Expr:\t%s\n\n")                                     \
  VELLUM_REPORT_TEXT(0x5108, "\n%s\n\n")                                          \
  VELLUM_REPORT_TEXT(0x5109, "Press OK to terminate the application.")            \
  VELLUM_REPORT_TEXT(0x510A, "Do you wish to terminate the application?")         \
  VELLUM_REPORT_TEXT(0x510B, "File:\t%s\n")

#endif
