// Windows' rules for file names (see name_rules.h).
#include "name_rules.h"

namespace vnames {
namespace {

// Judges path components and whole paths by Windows' naming rules, using only the bytes passed in
// and one constant device table. PathRules cuts a path at its separators and gives each piece to
// ComponentRules, which gathers rule bits and asks DeviceOf about devices. DeviceOf narrows the
// piece to a base name by moving two indexes, then compares that with the table, which DeviceName
// reads the other way round. Nothing is kept between calls, so they may come in any order.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `word` must be in capitals. The '\0' test stops at the end of a
// shorter word, and the last line rejects a longer one: "CO" does not match "CON".
bool SameIgnoringCase(const char* text, size_t length, const char* word) {
  for (size_t i = 0; i < length; ++i) {
    if (word[i] == '\0' || Upper(text[i]) != word[i]) return false;
  }
  return word[length] == '\0';
}

bool IsDotOrDotDot(const char* component, size_t length) {
  return (length == 1 && component[0] == '.') ||
         (length == 2 && component[0] == '.' && component[1] == '.');
}

// The devices by their names; COM and LPT take a digit 1 to 9 behind.
struct DeviceRow {
  const char* name;
  Device device;
  bool numbered;
};
constexpr DeviceRow kDevices[] = {
    {"NUL", Device::kNull, false},           {"CON", Device::kConsole, false},
    {"CONIN$", Device::kConsoleInput, false}, {"CONOUT$", Device::kConsoleOutput, false},
    {"AUX", Device::kAuxiliary, false},      {"PRN", Device::kPrinter, false},
    {"COM", Device::kSerial, true},          {"LPT", Device::kParallel, true},
};

}  // namespace

Device DeviceOf(const char* component, size_t length) {
  if (component == nullptr) return Device::kNone;
  // Trailing colons go first; then the name starts after the last colon
  // that is not just before the extension ("nul:.txt" is NUL).
  size_t end = length;
  while (end > 0 && component[end - 1] == ':') --end;
  // In "a:nul" the colon moves start to 2, leaving "nul". In "nul:.txt" the colon stands before a
  // dot, so start stays 0.
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (component[i] == ':' && (i + 1 >= end || component[i + 1] != '.')) start = i + 1;
  }
  // The extension and a colon before it go, then the blanks before them.
  for (size_t i = start; i < end; ++i) {
    // The first dot counts, not the last: "Aux.tar.gz" ends at 3.
    if (component[i] == '.') {
      end = i;
      break;
    }
  }
  // One colon at most can be left here, since a colon followed by another has already moved start
  // past itself.
  if (end > start && component[end - 1] == ':') --end;
  while (end > start && component[end - 1] == ' ') --end;
  const char* base = component + start;
  const size_t baseLength = end - start;
  for (const DeviceRow& row : kDevices) {
    // A numbered row needs exactly four characters, so "COM" and "COM10" stay plain; the length
    // test also keeps base[3] in range.
    if (!row.numbered) {
      if (SameIgnoringCase(base, baseLength, row.name)) return row.device;
    } else if (baseLength == 4 && SameIgnoringCase(base, 3, row.name) && base[3] >= '1' &&
               base[3] <= '9') {
      return row.device;
    }
  }
  return Device::kNone;
}

const char* DeviceName(Device device) {
  for (const DeviceRow& row : kDevices) {
    if (row.device == device) return row.name;
  }
  return "";
}

uint32_t ComponentRules(const char* component, size_t length) {
  // The early return keeps "." and ".." from counting as trailing dots, and length - 1 below from
  // wrapping at 0.
  if (component == nullptr || length == 0 || IsDotOrDotDot(component, length)) return 0;
  uint32_t rules = 0;
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control character
    // without this cast.
    const unsigned char byte = static_cast<unsigned char>(component[i]);
    if (byte < 0x20) rules |= kRuleReservedCharacter;
    if (byte >= 0x80) rules |= kRuleNotAscii;
    switch (byte) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        rules |= kRuleReservedCharacter;
        break;
      default:
        break;
    }
  }
  if (component[length - 1] == '.' || component[length - 1] == ' ') {
    rules |= kRuleTrailingDotOrBlank;
  }
  if (DeviceOf(component, length) != Device::kNone) rules |= kRuleDeviceName;
  return rules;
}

size_t KeptLength(const char* component, size_t length) {
  // Without this exception ".." would shrink to nothing, as "..." does.
  if (component == nullptr || IsDotOrDotDot(component, length)) return length;
  while (length > 0 && (component[length - 1] == '.' || component[length - 1] == ' ')) --length;
  return length;
}

PathVerdict PathRules(const char* path, size_t length) {
  PathVerdict verdict;
  if (path == nullptr) return verdict;
  size_t start = 0;
  // i runs up to length itself so that the last component, which has no separator behind it, is
  // judged too.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '\\' && path[i] != '/') continue;
    const uint32_t rules = ComponentRules(path + start, i - start);
    // verdict.rules must still lack this component's bits here. "ok/nul.txt/a." gives start 3,
    // length 7 and only the device bit in firstRules, while rules also gains the trailing dot.
    if (rules != 0 && verdict.rules == 0) {
      verdict.start = start;
      verdict.length = i - start;
      verdict.firstRules = rules;
    }
    verdict.rules |= rules;
    start = i + 1;
  }
  return verdict;
}

const char* RuleText(uint32_t rule) {
  if ((rule & kRuleDeviceName) != 0) {
    return "is a DOS device name (with any extension), which Windows opens as the device "
           "instead of a file";
  }
  if ((rule & kRuleReservedCharacter) != 0) {
    return "holds a character no Windows name may hold (< > : \" / \\ | ? * or a control "
           "character)";
  }
  if ((rule & kRuleTrailingDotOrBlank) != 0) {
    return "ends in a dot or a blank, which Windows drops (the name would be another file's)";
  }
  if ((rule & kRuleNotAscii) != 0) {
    return "is not plain 7-bit ASCII, and Windows reads the runner's names in its ANSI code page";
  }
  return "";
}

}  // namespace vnames
