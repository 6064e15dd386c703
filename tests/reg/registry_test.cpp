// The registry calls the settings store makes, as the system gives them: the
// same tests run against our SQLite registry and against the system's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "settings_support.h"
#include "test_support.h"

namespace {

using regtest::UniqueKey;

const std::string kTestRoot = "Software\\";

// A key created for the test, closed at the end.
struct CreatedKey {
  // Keeps the status instead of asserting, since ASSERT cannot be used in a constructor. Callers
  // check it before they use the key.
  explicit CreatedKey(const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
    status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             access, nullptr, &key, &disposition);
  }
  // A failed create leaves no handle to close.
  ~CreatedKey() {
    if (status == ERROR_SUCCESS) RegCloseKey(key);
  }
  LONG status;
  HKEY key = nullptr;
  DWORD disposition = 0;
};

TEST(Registry, AValueLargerThanTheBufferGivesMoreDataAndItsSize) {
  CreatedKey created(kTestRoot + UniqueKey("MoreData"));
  ASSERT_EQ(ERROR_SUCCESS, created.status);
  const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(created.key, "Ten", 0, REG_BINARY, data, sizeof data));

  BYTE buffer[16] = {};
  DWORD type = 0;
  // States 4 bytes although the buffer has 16, so the 10-byte value does not fit. The failing call
  // must still report the type and the full size.
  DWORD size = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(created.key, "Ten", nullptr, &type, buffer, &size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);

  // Without a buffer the call only asks for the size, so a size of 0 going in is no error.
  size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(created.key, "Ten", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(10u, size);

  // A size that matches exactly is enough.
  size = 10;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(created.key, "Ten", nullptr, &type, buffer, &size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(0, std::memcmp(data, buffer, sizeof data));
}

TEST(Registry, NamesIgnoreAsciiCaseAndValuesKeepTypeAndBytes) {
  std::string path = kTestRoot + UniqueKey("Case") + "\\MixedCase";
  {
    // The inner scope closes this handle, so the reads below find the values through the path, not
    // through the handle that wrote them.
    CreatedKey created(path);
    ASSERT_EQ(ERROR_SUCCESS, created.status);
    // No NUL directly after the data either, which the system's registry
    // would count into a string value.
    const BYTE unterminated[4] = {'a', 'b', 'c', 'X'};
    // Zero bytes and bytes above 0x7F, stored under a type number that is no usual one, must come
    // back unchanged.
    const BYTE odd[5] = {0x00, 0xFF, 0x00, 0x80, 0x7F};
    // The length 3 leaves out the 'X', so "abc" is stored without a terminator and none may be
    // added on reading.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(created.key, "Text", 0, REG_SZ, unterminated, 3));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(created.key, "Odd", 0, 0x1234, odd, sizeof odd));
  }
  std::string upper = path;
  // Only a to z change, for example 'a' (97) to 'A' (65); separators and digits stay as they are.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string bytes;
  DWORD type = 0;
  ASSERT_TRUE(regtest::QueryRaw(HKEY_LOCAL_MACHINE, upper, "TEXT", &type, &bytes));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(std::string("abc"), bytes);
  ASSERT_TRUE(regtest::QueryRaw(HKEY_LOCAL_MACHINE, path, "odd", &type, &bytes));
  EXPECT_EQ(0x1234u, type);
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // string at once.
  EXPECT_EQ(std::string("\x00\xFF\x00\x80\x7F", 5), bytes);

  // Creating under the upper-case path must open the existing key rather than make a second one.
  CreatedKey again(upper);
  ASSERT_EQ(ERROR_SUCCESS, again.status);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), again.disposition);
}

TEST(Registry, CreateMakesTheKeysAboveAndOpenFindsThem) {
  std::string top = kTestRoot + UniqueKey("Create");
  HKEY key = nullptr;
  // The name must be unused at this point; otherwise the create below would not report a new key.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, top.c_str(), 0, KEY_READ, &key));
  {
    // One call makes three levels: the top key, A and B. They must outlast the handle, which
    // closes at the end of this scope.
    CreatedKey created(top + "\\A\\B");
    ASSERT_EQ(ERROR_SUCCESS, created.status);
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), created.disposition);
  }
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, top.c_str(), 0, KEY_READ, &key));
  HKEY below = nullptr;
  // A path may span several levels below an open key. The lookup of A\C fails even though A
  // exists.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(key, "A\\B", 0, KEY_READ, &below));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(below));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(key, "A\\C", 0, KEY_READ, &below));
  DWORD size = 0;
  // A missing value gives the same error as a missing key.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "None", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST(Registry, HandlesAreCheckedAndCarryTheirAccess) {
  std::string path = kTestRoot + UniqueKey("Access");
  { ASSERT_EQ(ERROR_SUCCESS, CreatedKey(path).status); }
  HKEY key = nullptr;
  // The key was created with full access, but this handle asks only for reading, so the write
  // below is refused because of the handle.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
  const BYTE one = 1;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(key, "V", 0, REG_BINARY, &one, 1));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // A closed handle is recognised as such: closing it again or writing through it reports an
  // invalid handle, no longer denied access.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExA(key, "V", 0, REG_BINARY, &one, 1));
  // The predefined root works as a handle without being opened first.
  EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(HKEY_LOCAL_MACHINE));
}

// Our registry only: it follows VELLUM_REGISTRY, so a child process gets a
// database file of the test's choosing.
TEST(Registry, ADatabaseThatIsNoDatabaseFailsTheCalls) {
  if (!regtest::RegistryIsOurs()) GTEST_SKIP() << "the system's registry has no database file";
  vtest::TempDir dir;
  std::string corrupt = dir.File("corrupt.sqlite");
  // Text of this kind lacks the header that SQLite expects at the start of a database.
  std::ofstream(corrupt) << std::string(8192, 'x');
  vtest::ChildResult child = vtest::RunChild(vtest::SiblingProgram("settings_child"), {"probe"},
                                             {{"VELLUM_REGISTRY", corrupt}});
  // The probe exits with 0 whatever the calls return, so the failures show only in the line it
  // prints.
  EXPECT_EQ(0, child.exitCode) << child.output;
  EXPECT_EQ("create=1009 open=1009 save=0 load=0\n", child.output);

  // A database whose pages were damaged after it was written.
  std::string damaged = dir.File("damaged.sqlite");
  // The child writes V0 to V49 under K, each holding its own number.
  vtest::Environment own = {{"VELLUM_REGISTRY", damaged}};
  ASSERT_EQ(0, vtest::RunChild(vtest::SiblingProgram("settings_child"), {"write", "K", "V", "50"},
                               own).exitCode);
  // SQLite may keep committed pages in the -wal file, and intact copies there could hide the
  // damage done below.
  for (const char* suffix : {"-wal", "-shm"}) std::remove((damaged + suffix).c_str());
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite's file header takes up the first 100 bytes. Leaving it whole keeps the file
    // recognisable as a database, while bytes 100 to 4099 are overwritten. Opening with both in
    // and out keeps the rest of the content.
    file.seekp(100);
    file << std::string(4000, '\xA5');
  }
  // The check stops with exit code 1 at the first value that does not read back as its number.
  child = vtest::RunChild(vtest::SiblingProgram("settings_child"), {"check", "K", "V", "50"}, own);
  EXPECT_EQ(1, child.exitCode) << child.output;

  // "file" is made a regular file, so no folder can exist below it. This gives a different error
  // code than a file with bad content.
  std::string unreachable = dir.File("file") + "/below/registry.sqlite";
  std::ofstream(dir.File("file")) << "a file, not a folder";
  child = vtest::RunChild(vtest::SiblingProgram("settings_child"), {"probe"},
                          {{"VELLUM_REGISTRY", unreachable}});
  EXPECT_EQ("create=1016 open=1016 save=0 load=0\n", child.output);
}

TEST(Registry, TheDefaultDatabaseIsInTheUsersDataFolderWhichIsCreated) {
  if (!regtest::RegistryIsOurs()) GTEST_SKIP() << "the system's registry has no database file";
  vtest::TempDir dir;
  vtest::ChildResult child =
      vtest::RunChild(vtest::SiblingProgram("settings_child"), {"probe"},
                      {{"VELLUM_REGISTRY", ""}, {"XDG_DATA_HOME", dir.File("data")}});
  EXPECT_EQ("create=0 open=0 save=1 load=1\n", child.output);
  // The child has to make both the data folder and "vellum" in it, as the test creates neither.
  EXPECT_TRUE(std::ifstream(dir.File("data") + "/vellum/registry.sqlite").good());

  // With XDG_DATA_HOME empty, the place is .local/share below HOME.
  child = vtest::RunChild(vtest::SiblingProgram("settings_child"), {"probe"},
                          {{"VELLUM_REGISTRY", ""}, {"XDG_DATA_HOME", ""}, {"HOME", dir.path()}});
  EXPECT_EQ("create=0 open=0 save=1 load=1\n", child.output);
  EXPECT_TRUE(std::ifstream(dir.path() + "/.local/share/vellum/registry.sqlite").good());
}

TEST(Registry, KeyPathsMayEndWithASeparatorAndRepeatOneButNotStartWithOne) {
  std::string top = kTestRoot + regtest::UniqueKey("Forms");
  // The first two forms must lead to the same key as their plain form. A leading separator has no
  // accepted plain form, so create and open get the same path and both must fail.
  const struct {
    std::string create;
    std::string open;  // the same key in its plain form
    LONG status;
  } cases[] = {
      {top + "\\Trailing\\", top + "\\Trailing", ERROR_SUCCESS},
      {top + "\\\\Double", top + "\\Double", ERROR_SUCCESS},
      {"\\" + top + "\\Leading", "\\" + top + "\\Leading", ERROR_BAD_PATHNAME},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, c.create.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition);
    EXPECT_EQ(c.status, status) << c.create;
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // Opening by the plain form shows which key the create above really made.
    status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.open.c_str(), 0, KEY_READ, &key);
    EXPECT_EQ(c.status, status) << c.open;
    if (status == ERROR_SUCCESS) RegCloseKey(key);
  }
}

}  // namespace
