// Windows' name rules as plain functions: a table of names and the verdict
// Windows gives each (the devices as Windows and Wine find them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "name_rules.h"

namespace {

using vnames::Device;

constexpr uint32_t kDevice = vnames::kRuleDeviceName;
constexpr uint32_t kTrailing = vnames::kRuleTrailingDotOrBlank;
constexpr uint32_t kReserved = vnames::kRuleReservedCharacter;
constexpr uint32_t kNotAscii = vnames::kRuleNotAscii;

TEST(NameRules, ComponentVerdicts) {
  const struct {
    std::string name;
    Device device;
    uint32_t rules;
  } cases[] = {
      // Plain names, some close to a device's.
      {"readme.txt", Device::kNone, 0},
      {"nulx", Device::kNone, 0},
      {" nul", Device::kNone, 0},          // a leading blank keeps it a name
      {"com0", Device::kNone, 0},          // only the digits 1 to 9
      {"lpt10", Device::kNone, 0},
      {"COM", Device::kNone, 0},
      {"CLOCK$", Device::kNone, 0},
      {"con-x", Device::kNone, 0},
      {"x.nul", Device::kNone, 0},         // the extension does not count
      {"...x", Device::kNone, 0},
      {".", Device::kNone, 0},
      {"..", Device::kNone, 0},
      {"", Device::kNone, 0},
      // Devices, with or without an extension, in any case.
      {"NUL", Device::kNull, kDevice},
      {"nul.txt", Device::kNull, kDevice},
      {"Nul.tar.gz", Device::kNull, kDevice},
      {"nul .log", Device::kNull, kDevice},    // blanks before the extension go
      {"nul..txt", Device::kNull, kDevice},
      {"con", Device::kConsole, kDevice},
      {"CONIN$", Device::kConsoleInput, kDevice},
      {"conout$.txt", Device::kConsoleOutput, kDevice},
      {"aux.txt", Device::kAuxiliary, kDevice},
      {"prn", Device::kPrinter, kDevice},
      {"COM1", Device::kSerial, kDevice},
      {"com9.log", Device::kSerial, kDevice},
      {"LPT1.dat", Device::kParallel, kDevice},
      {"lpt9", Device::kParallel, kDevice},
      {"nul:", Device::kNull, kDevice | kReserved},
      {"nul:.txt", Device::kNull, kDevice | kReserved},
      // Trailing dots and blanks, also on a device name.
      {"keep.txt.", Device::kNone, kTrailing},
      {"keep.txt ", Device::kNone, kTrailing},
      {"keep . .", Device::kNone, kTrailing},
      {"...", Device::kNone, kTrailing},
      {"aux.", Device::kAuxiliary, kDevice | kTrailing},
      {"nul ", Device::kNull, kDevice | kTrailing},
      // Characters no name may hold.
      {"a<b", Device::kNone, kReserved},
      {"a>b", Device::kNone, kReserved},
      {"a:b", Device::kNone, kReserved},
      {"a\"b", Device::kNone, kReserved},
      {"a|b", Device::kNone, kReserved},
      {"a?b", Device::kNone, kReserved},
      {"a*b", Device::kNone, kReserved},
      {"a/b", Device::kNone, kReserved},
      {"a\\b", Device::kNone, kReserved},
      {"tab\there", Device::kNone, kReserved},
      {std::string("a\x1f", 2), Device::kNone, kReserved},
      {std::string("a\0b", 3), Device::kNone, kReserved},
      {"del\x7f", Device::kNone, 0},  // DEL is a character a name may hold
      // Bytes above 0x7F: UTF-8 or an ANSI code page's.
      {"caf\xc3\xa9.txt", Device::kNone, kNotAscii},
      {"caf\xe9.txt", Device::kNone, kNotAscii},
      {"caf\xe9.", Device::kNone, kNotAscii | kTrailing},
  };
  for (const auto& c : cases) {
    const char* bytes = c.name.data();
    EXPECT_EQ(c.device, vnames::DeviceOf(bytes, c.name.size())) << '"' << c.name << '"';
    EXPECT_EQ(c.rules, vnames::ComponentRules(bytes, c.name.size())) << '"' << c.name << '"';
  }
}

TEST(NameRules, KeptLengthDropsTrailingDotsAndBlanks) {
  const struct {
    const char* name;
    size_t kept;
  } cases[] = {{"keep.txt.", 8}, {"keep.txt", 8}, {"keep.txt . .", 8}, {"a ", 1},
               {"...", 0},       {".", 1},        {"..", 2},           {" a", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.kept, vnames::KeptLength(c.name, std::strlen(c.name))) << '"' << c.name << '"';
  }
}

TEST(NameRules, PathVerdictNamesTheFirstComponentThatBreaksARule) {
  const struct {
    const char* path;
    uint32_t rules;
    const char* first;  // the first component that breaks a rule
    uint32_t firstRules;
  } cases[] = {
      {"Data\\level.dat", 0, "", 0},
      {"Data/level.dat", 0, "", 0},
      {"C:\\Game\\..\\x.txt", kReserved, "C:", kReserved},
      {"Data\\aux.txt", kDevice, "aux.txt", kDevice},
      {"nul\\x.txt", kDevice, "nul", kDevice},
      {"Data.\\caf\xe9.txt", kTrailing | kNotAscii, "Data.", kTrailing},
      {"a\\b\\what?.txt", kReserved, "what?.txt", kReserved},
      {"a\\\\b\\", 0, "", 0},  // empty components are no names
  };
  for (const auto& c : cases) {
    const vnames::PathVerdict verdict = vnames::PathRules(c.path, std::strlen(c.path));
    EXPECT_EQ(c.rules, verdict.rules) << c.path;
    EXPECT_EQ(c.first, std::string(c.path + verdict.start, verdict.length)) << c.path;
    EXPECT_EQ(c.firstRules, verdict.firstRules) << c.path;
  }
}

TEST(NameRules, EachRuleHasItsText) {
  for (uint32_t rule : {kDevice, kTrailing, kReserved, kNotAscii}) {
    EXPECT_STRNE("", vnames::RuleText(rule)) << rule;
  }
  EXPECT_STREQ("", vnames::RuleText(0));
  EXPECT_STREQ(vnames::RuleText(kDevice), vnames::RuleText(kDevice | kNotAscii));
  EXPECT_STREQ("NUL", vnames::DeviceName(Device::kNull));
  EXPECT_STREQ("CONOUT$", vnames::DeviceName(Device::kConsoleOutput));
}

}  // namespace
