// Windows' rules for file names, as plain functions of a name's bytes: which
// names open a DOS device instead of a file, which lose their trailing dots
// and blanks, which hold a character no name may hold, and which are not
// plain 7-bit ASCII (and so depend on the system's ANSI code page).
//
// The same code on both platforms: the POSIX layer treats names by these
// rules as Windows does, and vlm refuses the names of a release that Windows
// could not hold as written. The functions make no system call, keep no
// state and may be called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vnames {

// The DOS devices a name can open.
enum class Device : uint32_t {
  kNone,
  kNull,           // NUL: takes every write, reads as empty
  kConsole,        // CON
  kConsoleInput,   // CONIN$
  kConsoleOutput,  // CONOUT$
  kAuxiliary,      // AUX
  kPrinter,        // PRN
  kSerial,         // COM1 to COM9
  kParallel,       // LPT1 to LPT9
};

// The device that the path component `component` (`length` bytes, no
// separator) opens, kNone for a plain name. Windows looks only at the part
// before the first dot (the extension does not matter: "nul.txt" and
// "Aux.tar.gz" are devices), without regard to ASCII case, with trailing
// blanks and colons dropped ("nul .txt", "CON:" are devices); a leading
// blank keeps the name plain (" nul"), and so does a digit 0 ("COM0").
Device DeviceOf(const char* component, size_t length);
// The device's own name in capitals ("NUL", "COM", "CONIN$"); "" for kNone.
const char* DeviceName(Device device);

// The rules a name can break, one bit each.
constexpr uint32_t kRuleDeviceName = 1u << 0;         // DeviceOf is not kNone
constexpr uint32_t kRuleTrailingDotOrBlank = 1u << 1;  // dropped by Windows
constexpr uint32_t kRuleReservedCharacter = 1u << 2;   // < > : " / \ | ? * or 0-31
constexpr uint32_t kRuleNotAscii = 1u << 3;            // a byte above 0x7F

// The rules the component (`length` bytes) breaks, 0 for none. "." and ".."
// break none, and neither does the empty component.
uint32_t ComponentRules(const char* component, size_t length);

// The component's length as Windows keeps the last component of a path:
// without its trailing dots and blanks ("keep.txt. ." is "keep.txt"). "."
// and ".." keep their length.
size_t KeptLength(const char* component, size_t length);

// The verdict on a relative path, its components separated by '\' or '/'
// (a drive's colon counts as a reserved character).
struct PathVerdict {
  uint32_t rules = 0;       // every rule some component breaks
  size_t start = 0;         // the first component that breaks one:
  size_t length = 0;        //   its offset and length in the path
  uint32_t firstRules = 0;  //   and the rules it breaks
};
PathVerdict PathRules(const char* path, size_t length);

// What breaking `rule` means, in a few words for a message ("is a DOS
// device name, which opens the device instead of a file"). For several bits
// the text of the lowest; "" for 0.
const char* RuleText(uint32_t rule);

}  // namespace vnames
