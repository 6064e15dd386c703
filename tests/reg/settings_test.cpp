// The settings store: values written and read back through the maker's
// roots, their types, the argument checks and the store shared by processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reg/reg.h"
#include "settings_support.h"
#include "test_support.h"

namespace {

using regtest::QueryRaw;
using regtest::UniqueKey;

// These tests store values with the VReg save calls, or with WriteRawValue for bytes those calls
// would not produce, and check them through QueryRaw or the load calls. The store takes key names
// relative to a root, so a root constant is put in front only where a test looks into the registry
// directly. Tests take their keys from UniqueKey because written keys are not removed and
// leftovers could satisfy a later check. Where separate processes matter, a test runs
// settings_child and passes the database path in VELLUM_REGISTRY.
const std::string kMakerRoot = "Software\\Orrery Works\\";
const std::string kSecondRoot = "Software\\Tarnlink\\";

TEST(Settings, EachSaveStoresItsTypeAndBytes) {
  std::string key = UniqueKey("Types");
  std::string path = kMakerRoot + key;
  // sizeof also counts the literal's own closing NUL, so the list is 9 bytes: "one" and its NUL,
  // "two" and its NUL, then the empty string that ends a REG_MULTI_SZ.
  const char list[] = "one\0two\0";
  const unsigned char binary[] = {0x00, 0xFF, 0x10, 0x00};
  ASSERT_TRUE(VRegSaveValue(key.c_str(), "Number", 0, 0x01020304u));
  ASSERT_TRUE(VRegSaveString(key.c_str(), "Text", VREG_FLUSH, "hello"));
  ASSERT_TRUE(VRegSaveData(key.c_str(), "Binary", 0, binary, sizeof binary));
  ASSERT_TRUE(VRegSaveData(key.c_str(), "List", VREG_STRING_LIST, list, sizeof list));
  // No data is valid as long as the size is 0 and gives an empty REG_BINARY; a null pointer with 2
  // bytes is refused in MissingArgumentsFailWith87AndCreateNoKey.
  ASSERT_TRUE(VRegSaveData(key.c_str(), "Nothing", 0, nullptr, 0));

  // The lengths are explicit because the bytes contain zeros at which a plain C string would end.
  // The number is expected in little-endian order, and the text with its NUL, so "hello" takes 6
  // bytes.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
  } expected[] = {
      {"Number", REG_DWORD, std::string("\x04\x03\x02\x01", 4)},
      {"Text", REG_SZ, std::string("hello", 6)},
      {"Binary", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof binary)},
      {"List", REG_MULTI_SZ, std::string(list, sizeof list)},
      {"Nothing", REG_BINARY, std::string()},
  };
  for (const auto& e : expected) {
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(QueryRaw(HKEY_LOCAL_MACHINE, path, e.name, &type, &bytes)) << e.name;
    EXPECT_EQ(e.type, type) << e.name;
    EXPECT_EQ(e.bytes, bytes) << e.name;
  }
  char text[32];
  ASSERT_TRUE(VRegLoadString(key.c_str(), "Text", 0, text, sizeof text));
  EXPECT_STREQ("hello", text);
  uint32_t number = 0;
  ASSERT_TRUE(VRegLoadValue(key.c_str(), "Number", 0, &number));
  EXPECT_EQ(0x01020304u, number);
}

TEST(Settings, LoadValueReadsTextAsAnUnsignedNumberOfBaseZero) {
  std::string key = UniqueKey("Numbers");
  // The prefix picks the base: "010" is octal 8, and "089" stops at the 8, which is no octal
  // digit, and gives 0. A minus sign wraps, so "-1" becomes 0xFFFFFFFF. A magnitude beyond 32 bits
  // clamps to 0xFFFFFFFF whatever its sign; parsing in 64 bits and cutting the result down would
  // give 0 for "4294967296".
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x10", 16}, {"010", 8}, {"12abc", 12}, {"abc", 0}, {"", 0},
      {"  \t+42", 42}, {"-1", 0xFFFFFFFFu}, {"0X1f", 31}, {"0x", 0}, {"089", 0},
      {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"-4294967296", 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu}, {"99999999999999999999", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(VRegSaveString(key.c_str(), "Text", 0, c.text)) << c.text;
    // The filler differs from every expected value, so texts without digits must really store 0
    // and not just leave the result alone.
    uint32_t value = 0x5A5A5A5A;
    EXPECT_TRUE(VRegLoadValue(key.c_str(), "Text", 0, &value)) << c.text;
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
}

TEST(Settings, LoadValueOfAFullBufferOfDigitsWithoutNulStopsAtTheBuffer) {
  std::string key = UniqueKey("LongText");
  // The byte after the stored ones is no NUL: the system's registry would
  // otherwise count a NUL that directly follows the data into the value.
  std::string digits = std::string(256, '7') + "##";
  ASSERT_TRUE(WriteRawValue(key.c_str(), "Text", 0, REG_SZ, digits.data(), 256));
  uint32_t value = 0;
  EXPECT_TRUE(VRegLoadValue(key.c_str(), "Text", 0, &value));
  // The number of 256 sevens is far beyond 32 bits, so it clamps like the shorter overflowing
  // texts.
  EXPECT_EQ(0xFFFFFFFFu, value);
  // One byte more than the store reads is a value too large: false, result kept.
  digits[256] = '7';
  ASSERT_TRUE(WriteRawValue(key.c_str(), "Text", 0, REG_SZ, digits.data(), 257));
  // Reset, so that the clamped result of the load before cannot pass for a kept value.
  value = 5;
  EXPECT_FALSE(VRegLoadValue(key.c_str(), "Text", 0, &value));
  EXPECT_EQ(5u, value);
}

TEST(Settings, LoadValueLeavesTheResultForOtherTypesAndMissingValues) {
  std::string key = UniqueKey("Other");
  ASSERT_TRUE(VRegSaveData(key.c_str(), "Binary", 0, "\x01\x02\x03\x04", 4));
  uint32_t value = 77;
  // The data is four bytes, as long as a DWORD, so it is the type that decides. The call still
  // reports success, which means a caller cannot tell from TRUE that its variable was filled.
  EXPECT_TRUE(VRegLoadValue(key.c_str(), "Binary", 0, &value));
  EXPECT_EQ(77u, value);
  // A missing value or key sets no last-error code of its own.
  SetLastError(4242);
  EXPECT_FALSE(VRegLoadValue(key.c_str(), "Missing", 0, &value));
  EXPECT_EQ(4242u, GetLastError());
  EXPECT_FALSE(VRegLoadValue((key + "\\Missing").c_str(), "Binary", 0, &value));
  EXPECT_EQ(4242u, GetLastError());
  EXPECT_EQ(77u, value);
  char text[8] = "kept";
  EXPECT_FALSE(VRegLoadString(key.c_str(), "Missing", 0, text, sizeof text));
  EXPECT_EQ(4242u, GetLastError());
  EXPECT_STREQ("kept", text);
}

TEST(Settings, LoadStringTerminatesATextStoredWithoutItsNul) {
  std::string key = UniqueKey("Unterminated");
  // Only "abc" is stored. The X behind it keeps a NUL from directly following the data in memory.
  ASSERT_TRUE(WriteRawValue(key.c_str(), "Text", 0, REG_SZ, "abcX", 3));
  // The buffer must hold the three stored bytes, and the terminator then goes after them or over
  // the last one: size 4 gives "abc", while size 3 still succeeds but gives "ab".
  const struct {
    uint32_t size;
    const char* text;
  } cases[] = {{16, "abc"}, {4, "abc"}, {3, "ab"}};
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(VRegLoadString(key.c_str(), "Text", 0, buffer, c.size)) << c.size;
    EXPECT_STREQ(c.text, buffer) << c.size;
  }
  // Two bytes cannot take the three stored ones, so this fails where size 3 merely shortened the
  // text.
  char small[2] = {'#', '#'};
  EXPECT_FALSE(VRegLoadString(key.c_str(), "Text", 0, small, sizeof small));
}

TEST(Settings, LoadStringOfANumberGivesItsDecimalTextWithinTheBuffer) {
  std::string key = UniqueKey("NumberText");
  ASSERT_TRUE(VRegSaveValue(key.c_str(), "Small", 0, 42));
  ASSERT_TRUE(VRegSaveValue(key.c_str(), "Large", 0, 4294967295u));
  // "42" with its NUL would fit into 3 bytes, yet size 3 fails and 4 succeeds: the buffer must
  // hold at least the four bytes of the stored DWORD. The text must fit as well, so the ten digits
  // of 4294967295 need 11 bytes and fail with 10. Unlike stored text, a number is not shortened.
  const struct {
    const char* name;
    uint32_t size;
    bool ok;
    const char* text;
  } cases[] = {
      {"Small", 260, true, "42"},       {"Small", 3, false, ""},
      {"Small", 4, true, "42"},         {"Large", 11, true, "4294967295"},
      {"Large", 10, false, ""},         {"Large", 4, false, ""},
  };
  for (const auto& c : cases) {
    // Larger than the largest size passed, 260, so there are bytes behind the stated end to
    // inspect in each case.
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.ok, VRegLoadString(key.c_str(), c.name, 0, buffer, c.size) != 0)
        << c.name << " " << c.size;
    if (c.ok) {
      EXPECT_STREQ(c.text, buffer) << c.name << " " << c.size;
    }
    // Checked for failing calls too: a number too long for the buffer must not spill over its end.
    for (uint32_t i = c.size; i < sizeof buffer; ++i)
      ASSERT_EQ('#', buffer[i]) << c.name << " " << c.size << ": byte " << i << " written";
  }
}

TEST(Settings, LoadStringLeavesOtherTypesRaw) {
  std::string key = UniqueKey("RawText");
  ASSERT_TRUE(VRegSaveData(key.c_str(), "Binary", 0, "xy", 2));
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_TRUE(VRegLoadString(key.c_str(), "Binary", 0, buffer, sizeof buffer));
  // All eight bytes are compared because no NUL is added after the two copied ones; a string
  // comparison would run off the buffer.
  EXPECT_EQ(std::string("xy######"), std::string(buffer, sizeof buffer));
}

TEST(Settings, MissingArgumentsFailWith87AndCreateNoKey) {
  std::string key = UniqueKey("Arguments");
  // "VellumTests\Arguments-" has 22 characters, so with the backslash and 240 more the name passes
  // 259 even before the process id and the root are counted.
  std::string tooLong = key + "\\" + std::string(240, 'k');
  const char* k = key.c_str();
  char buffer[8];
  uint32_t value = 0;
  const struct {
    const char* label;
    std::function<BOOL()> call;
  } cases[] = {
      {"save value, empty name", [&] { return VRegSaveValue(k, "", 0, 1); }},
      {"save value, null name", [&] { return VRegSaveValue(k, nullptr, 0, 1); }},
      {"save value, null key", [&] { return VRegSaveValue(nullptr, "Name", 0, 1); }},
      {"save string, empty name", [&] { return VRegSaveString(k, "", 0, "x"); }},
      {"save string, null string", [&] { return VRegSaveString(k, "Name", 0, nullptr); }},
      {"save data, empty name", [&] { return VRegSaveData(k, "", 0, "x", 1); }},
      {"save data, no data but 2 bytes", [&] { return VRegSaveData(k, "Name", 0, nullptr, 2); }},
      {"load value, empty name", [&] { return VRegLoadValue(k, "", 0, &value); }},
      {"load value, null result", [&] { return VRegLoadValue(k, "Name", 0, nullptr); }},
      {"load string, empty name", [&] { return VRegLoadString(k, "", 0, buffer, 8); }},
      {"load string, null buffer", [&] { return VRegLoadString(k, "Name", 0, nullptr, 8); }},
      {"load string, size 0", [&] { return VRegLoadString(k, "Name", 0, buffer, 0); }},
      {"key path beyond 259 characters",
       [&] { return VRegSaveValue(tooLong.c_str(), "Name", 0, 1); }},
  };
  for (const auto& c : cases) {
    // Cleared for each case, otherwise the 87 left by the case before would hide a call that sets
    // no code.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.label;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << c.label;
  }
  // One look after all cases is enough, as they share this key. The overlong path lies below it
  // too, so a parent created before the length check would show up here.
  EXPECT_FALSE(regtest::KeyExists(HKEY_LOCAL_MACHINE, kMakerRoot + key));

  // An empty key name makes no registry call at all: with a database of its
  // own the child leaves no file behind.
  vtest::TempDir dir;
  std::string database = dir.File("fresh.sqlite");
  vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("settings_child"),
                                             {"empty-args"}, {{"VELLUM_REGISTRY", database}});
  ASSERT_EQ(0, child.exitCode) << child.output;
  EXPECT_EQ("0/87 0/87 0/87 0/87 0/87 \n", child.output);
  // Only our registry would create a file at this path, so with the system's its absence would
  // prove nothing. The exit code was checked first, so a child that failed to run cannot pass as
  // one that left no file.
  if (regtest::RegistryIsOurs()) {
    EXPECT_FALSE(std::ifstream(database).good());
  }
}

TEST(Settings, FlagsChooseTheHiveAndTheRoot) {
  std::string key = UniqueKey("Flags");
  const struct {
    uint32_t flags;
    HKEY hive;
    const std::string& root;
  } places[] = {
      {0, HKEY_LOCAL_MACHINE, kMakerRoot},
      {VREG_CURRENT_USER, HKEY_CURRENT_USER, kMakerRoot},
      {VREG_SECOND_ROOT, HKEY_LOCAL_MACHINE, kSecondRoot},
      {VREG_CURRENT_USER | VREG_SECOND_ROOT, HKEY_CURRENT_USER, kSecondRoot},
  };
  for (const auto& write : places) {
    std::string name = "Written" + std::to_string(write.flags);
    // The extra bit 0x40 must not change where the value goes; the load below finds it without
    // that bit. Name and number both depend on the flags, so the four writes cannot be mistaken
    // for each other.
    ASSERT_TRUE(VRegSaveValue(key.c_str(), name.c_str(), write.flags | 0x40, 100 + write.flags));
    for (const auto& place : places) {
      DWORD type = 0;
      std::string bytes;
      bool found = QueryRaw(place.hive, place.root + key, name.c_str(), &type, &bytes);
      // Comparing addresses works because both loops take references into the same array. Each
      // value must be found in its own place and be absent from the other three.
      EXPECT_EQ(&place == &write, found) << name << " in place " << place.flags;
    }
    uint32_t value = 0;
    EXPECT_TRUE(VRegLoadValue(key.c_str(), name.c_str(), write.flags, &value));
    EXPECT_EQ(100 + write.flags, value);
  }
  // The string-list flag of the system's own use: second root, machine-wide.
  ASSERT_TRUE(VRegSaveData(key.c_str(), "List", 0x82, "a\0b\0", 5));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(QueryRaw(HKEY_LOCAL_MACHINE, kSecondRoot + key, "List", &type, &bytes));
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
  EXPECT_EQ(std::string("a\0b\0", 5), bytes);
}

TEST(Settings, AWriteCreatesTheKeyAndEveryMissingKeyAboveIt) {
  std::string key = UniqueKey("Deep");
  std::string deep = key + "\\One\\Two\\Three";
  // Shows that the keys found below come from the write and were not there before.
  ASSERT_FALSE(regtest::KeyExists(HKEY_LOCAL_MACHINE, kMakerRoot + key));
  ASSERT_TRUE(VRegSaveString(deep.c_str(), "Leaf", 0, "x"));
  EXPECT_TRUE(regtest::KeyExists(HKEY_LOCAL_MACHINE, kMakerRoot + key + "\\One"));
  EXPECT_TRUE(regtest::KeyExists(HKEY_LOCAL_MACHINE, kMakerRoot + key + "\\One\\Two"));
  char text[4];
  ASSERT_TRUE(VRegLoadString(deep.c_str(), "Leaf", 0, text, sizeof text));
  EXPECT_STREQ("x", text);
}

// The system's own registry tool reads what the store wrote, as the types
// the store chose.
TEST(Settings, TheSystemRegistryToolSeesTheTypesWritten) {
  if (regtest::RegistryIsOurs()) GTEST_SKIP() << "needs the system's registry and its tool";
  std::string key = UniqueKey("Tool");
  ASSERT_TRUE(VRegSaveValue(key.c_str(), "Number", VREG_SECOND_ROOT, 42));
  ASSERT_TRUE(VRegSaveString(key.c_str(), "Text", VREG_SECOND_ROOT, "C:\\Games\\Dunmark"));
  ASSERT_TRUE(VRegSaveData(key.c_str(), "Binary", VREG_SECOND_ROOT, "\x01\xAB", 2));
  ASSERT_TRUE(VRegSaveData(key.c_str(), "List", VREG_SECOND_ROOT | VREG_STRING_LIST, "a\0b\0", 5));
  // The tool prints numbers in hexadecimal, 42 as 0x2a, and shows the NUL between list strings as
  // a backslash and a zero. Only this part is searched for, since its output holds other text
  // around it.
  const struct {
    const char* name;
    const char* line;
  } expected[] = {
      {"Number", "REG_DWORD    0x2a"},
      {"Text", "REG_SZ    C:\\Games\\Dunmark"},
      {"Binary", "REG_BINARY    01AB"},
      {"List", "REG_MULTI_SZ    a\\0b"},
  };
  for (const auto& e : expected) {
    vtest::ChildResult tool = vtest::RunChild(
        "C:\\windows\\system32\\reg.exe",
        {"query", "HKEY_LOCAL_MACHINE\\" + kSecondRoot + key, "/v", e.name});
    ASSERT_TRUE(tool.started);
    EXPECT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find(e.line)) << e.name << ":\n" << tool.output;
  }
}

// Writers of one key, a process each, PREFIX<i> = i for i below `count` with
// every prefix, on the database file `database` (natively). They wait at a
// gate until all of them have started, so that their first calls meet while
// the database may not exist yet. Then every value is read back.
void WriteAtOnceAndCheck(const vtest::TempDir& dir, const std::string& database,
                         const std::vector<std::string>& prefixes, uint32_t count,
                         const std::string& label) {
  const vtest::Environment own = {{"VELLUM_REGISTRY", database}};
  const std::string program = vtest::SiblingProgram("settings_child");
  const std::string key = UniqueKey(label);
  const std::string gate = dir.File(label + "-gate");
  std::vector<std::vector<std::string>> writers, checkers;
  for (const std::string& prefix : prefixes) {
    writers.push_back({"write", key, prefix, std::to_string(count), gate});
    checkers.push_back({"check", key, prefix, std::to_string(count)});
  }
  // Runs on its own thread because RunChildren returns the exit codes, so this thread is held
  // until the writers end, and they wait for the gate. A writer counts as started once its file,
  // the gate's name plus its prefix, exists.
  std::thread opener([&] {
    // The minute is shared by all writers. When it is over the gate opens anyway, so one writer
    // that never reports does not leave the others waiting.
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (const std::string& prefix : prefixes)
      while (!std::ifstream(gate + "." + prefix).good() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ofstream(gate) << "open";
  });
  std::vector<vtest::ChildResult> written = vtest::RunChildren(program, writers, own);
  // The thread uses locals of this function by reference and must end before they go; destroying
  // it unjoined would also end the program.
  opener.join();
  for (size_t i = 0; i < prefixes.size(); ++i)
    EXPECT_EQ(0, written[i].exitCode) << label << ", writer " << prefixes[i] << ": "
                                      << written[i].output;
  // Started only after all writers have ended, and as new processes, so the values must come from
  // the shared store and not from a writer's memory.
  std::vector<vtest::ChildResult> checked = vtest::RunChildren(program, checkers, own);
  for (size_t i = 0; i < prefixes.size(); ++i)
    EXPECT_EQ(0, checked[i].exitCode) << label << ", values of " << prefixes[i] << ": "
                                      << checked[i].output;
}

TEST(Settings, TwoProcessesWritingAtOnceBothKeepTheirValues) {
  vtest::TempDir dir;
  WriteAtOnceAndCheck(dir, dir.File("shared.sqlite"), {"A", "B"}, 150, "Shared");
}

// Every process that opens a database that does not exist yet creates it and
// switches its journal; many doing so at once must all succeed. The system's
// registry has no database to start anew and keeps what tests write, so
// there the writers meet once.
TEST(Settings, EightProcessesStartingOnANewDatabaseKeepEveryWrite) {
  vtest::TempDir dir;
  const std::vector<std::string> prefixes = {"A", "B", "C", "D", "E", "F", "G", "H"};
  // Whether the first calls collide depends on timing, so the start is repeated; each run checks 8
  // times 200 values.
  const int runs = regtest::RegistryIsOurs() ? 20 : 1;
  // HasFailure also sees the failed expectations inside the helper, so the first bad run ends the
  // loop.
  for (int run = 0; run < runs && !HasFailure(); ++run) {
    // The run number goes into the key, the gate and the database name. A reused gate would
    // already be open, and a reused database would no longer be new.
    std::string label = "Cold" + std::to_string(run);
    WriteAtOnceAndCheck(dir, dir.File(label + ".sqlite"), prefixes, 200, label);
  }
}

}  // namespace
