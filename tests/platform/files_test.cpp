// The file calls of the platform layer as the library relies on them. The
// same tests run against our POSIX layer and against the system's, so they
// state the system's behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vapi.h"

namespace {

// Drives opening, sharing, reading, seeking, naming and folder calls on real files in a temporary
// folder, and checks results together with last-error codes. WriteBytes prepares files through the
// same calls that are under test, while folders and listings come from std::filesystem as an
// independent view. Last error is shared state that later calls may change, so it is read directly
// after the call it belongs to. Several tests are sequences in which a step relies on the file,
// handle or position left by the one before.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// The error_code overload does not throw. The result is false both on an error and when the folder
// already exists.
bool CreateDirectoryForTest(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(path, error);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted by byte value, which puts capitals
  // before small letters: "Other.Txt" comes before "new.dat".
  std::sort(names.begin(), names.end());
  return names;
}

// Creates or empties the file, then writes and closes it. It shares nothing, so it fails while
// another handle is open on the path. A failed ASSERT leaves this helper but not the calling test.
void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(bytes.size(), written);
  ASSERT_TRUE(CloseHandle(file));
}

TEST(Files, OpenFailuresGiveTheSystemsCodes) {
  vtest::TempDir dir;
  WriteBytes(dir.File("there"), "x");
  // A missing last name and a missing folder have different codes, and CREATE_ALWAYS does not make
  // the folder. CREATE_NEW on an existing file gives ERROR_FILE_EXISTS, not the
  // ERROR_ALREADY_EXISTS of the next test. An empty path counts as a path not found.
  const struct {
    std::string path;
    DWORD disposition;
    DWORD code;
  } cases[] = {
      {dir.File("missing"), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.File("no-folder") + "\\file", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.File("no-folder") + "\\file", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir.File("there"), CREATE_NEW, ERROR_FILE_EXISTS},
      {dir.path(), OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Reset for each case, since a code left by the case before could equal the one expected.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(c.path, GENERIC_READ, 0, c.disposition)) << c.path;
    EXPECT_EQ(c.code, GetLastError()) << c.path;
  }
}

TEST(Files, CreateAndOpenAlwaysSayWhetherTheFileWasThere) {
  vtest::TempDir dir;
  std::string path = dir.File("file");
  for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS}) {
    // Each disposition must start without the file. The result is ignored because in the first
    // round there is nothing to delete.
    DeleteFileA(path.c_str());
    HANDLE file = Open(path, GENERIC_WRITE, 0, disposition);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // The failed delete of the first round left a code behind, so the 0 must come from the
    // successful open.
    EXPECT_EQ(0u, GetLastError());
    // The handle shares nothing and would block the second open if it stayed open.
    CloseHandle(file);
    file = Open(path, GENERIC_WRITE, 0, disposition);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // The open succeeded and still set a code, so a caller must judge success by the handle and
    // not by last error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    CloseHandle(file);
  }
}

TEST(Files, SharingIsCheckedBothWays) {
  vtest::TempDir dir;
  std::string path = dir.File("shared");
  WriteBytes(path, "abc");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  // Two readers that both share reading get along; this is the accepted case against which the
  // refusals below stand.
  HANDLE second = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, second);
  CloseHandle(second);
  // A writer is refused by the reader's share mode; a reader that does not
  // share reading is refused by the open reader.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Deleting needs FILE_SHARE_DELETE from the open reader, which shares reading only.
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  CloseHandle(reader);
  // The same delete works once the last handle is closed, and the name is gone at once.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(Files, ReadsStopAtTheEndAndAccessIsChecked) {
  vtest::TempDir dir;
  std::string path = dir.File("data");
  WriteBytes(path, "0123456789");
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, 6, &read, nullptr));
  EXPECT_EQ(6u, read);
  // Sixteen bytes are asked for and four remain after the first six. The call succeeds and the
  // count tells how many came.
  EXPECT_TRUE(ReadFile(file, buffer, 16, &read, nullptr));
  EXPECT_EQ(4u, read);
  EXPECT_EQ(std::string("6789"), std::string(buffer, 4));
  // At the end a read still succeeds, with a count of 0, so a reading loop must test the count and
  // not the result.
  EXPECT_TRUE(ReadFile(file, buffer, 16, &read, nullptr));
  EXPECT_EQ(0u, read);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  // Starts at 7 so that the 0 below shows the high word was written.
  DWORD high = 7;
  EXPECT_EQ(10u, GetFileSize(file, &high));
  EXPECT_EQ(0u, high);
  EXPECT_TRUE(CloseHandle(file));
  // A closed handle is refused, not used.
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // A second close is reported as an invalid handle, like any other use after the first.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(Files, SetFilePointerFollowsTheHighWordRules) {
  vtest::TempDir dir;
  std::string path = dir.File("data");
  WriteBytes(path, std::string(100, 'x'));
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // The file has 100 bytes: 40 from the start, 40 + 10 = 50 from there, and 100 - 10 = 90 from the
  // end.
  EXPECT_EQ(40u, SetFilePointer(file, 40, nullptr, FILE_BEGIN));
  EXPECT_EQ(50u, SetFilePointer(file, 10, nullptr, FILE_CURRENT));
  EXPECT_EQ(90u, SetFilePointer(file, -10, nullptr, FILE_END));
  // Before the start: refused, the pointer stays.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -200, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  // A move by 0 from the current position just reads the pointer, which is still 90 after the
  // refused seek.
  EXPECT_EQ(90u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
  // Without a high word 0x80000000 is a negative distance; with one it is
  // an offset, and an offset whose low word is all ones is a success that
  // says so with last error 0.
  EXPECT_EQ(INVALID_SET_FILE_POINTER,
            SetFilePointer(file, static_cast<LONG>(0x80000000u), nullptr, FILE_BEGIN));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  // With a high word of 0 the low word is taken as unsigned, so the target is offset 2147483648.
  // That lies far beyond the 100 bytes, and seeking there is allowed.
  LONG high = 0;
  EXPECT_EQ(0x80000000u, SetFilePointer(file, static_cast<LONG>(0x80000000u), &high, FILE_BEGIN));
  EXPECT_EQ(0, high);
  // High word 1 and low word -1 make the offset 0x1FFFFFFFF. Its low half equals
  // INVALID_SET_FILE_POINTER, so the return value cannot tell success from failure here.
  high = 1;
  // A nonzero code beforehand proves that the successful seek clears it, which is what callers
  // have to test.
  SetLastError(123);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -1, &high, FILE_BEGIN));
  EXPECT_EQ(1, high);
  EXPECT_EQ(0u, GetLastError());
  EXPECT_TRUE(CloseHandle(file));
}

TEST(Files, FullPathNamesAndAttributes) {
  vtest::TempDir dir;
  std::string base = dir.path();
  WriteBytes(dir.File("file.txt"), "x");
  char buffer[MAX_PATH];
  char* part = nullptr;
  // "sub" does not exist and need not: the "." and ".." parts are resolved in the text alone.
  std::string messy = base + "\\sub\\.\\..\\file.txt";
  DWORD length = GetFullPathNameA(messy.c_str(), sizeof buffer, buffer, &part);
  std::string expected = dir.File("file.txt");
  for (char& c : expected)
    if (c == '/') c = '\\';  // the full name is in Windows form
  // On success the length leaves out the NUL, unlike the size returned for a buffer that is too
  // small.
  EXPECT_EQ(expected.size(), length);
  EXPECT_EQ(expected, std::string(buffer));
  // part points into buffer at the last component, so it is good only while buffer keeps this
  // result.
  ASSERT_NE(nullptr, part);
  EXPECT_STREQ("file.txt", part);
  // Too small: the size needed, NUL included.
  EXPECT_EQ(expected.size() + 1, GetFullPathNameA(messy.c_str(), 4, buffer, &part));
  // A relative name is taken from the working folder.
  length = GetFullPathNameA("name.dat", sizeof buffer, buffer, &part);
  // Guards the index below: "\name.dat" takes 9 characters, so buffer[length - 9] is the separator
  // in front of the name.
  ASSERT_GT(length, 9u);
  EXPECT_STREQ("name.dat", part);
  EXPECT_EQ('\\', buffer[length - 9]);

  // Masked because a folder may carry other attribute bits as well.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY),
            GetFileAttributesA(base.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  DWORD attributes = GetFileAttributesA(dir.File("file.txt").c_str());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
  // The folder is missing here, not just the last name, hence the path code and not the file code.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir.File("none") + "\\x").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  // DeleteFileA does not remove folders, not even to report them as missing.
  EXPECT_FALSE(DeleteFileA(base.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// Names are found without regard to ASCII case, component by component, as
// a command list written on Windows names them; a new file keeps the case
// it was given, in the folder that matched.
TEST(Files, NamesAreFoundWithoutRegardToCase) {
  vtest::TempDir dir;
  const std::string data = dir.File("data");
  ASSERT_TRUE(CreateDirectoryForTest(data));
  WriteBytes(data + "\\new.dat", "old");
  // Both the folder and the file differ in case from what is on disk.
  const std::string mixed = dir.path() + "\\Data\\New.DAT";
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(mixed.c_str()));
  HANDLE file = Open(mixed, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ("old", std::string(buffer, read));
  CloseHandle(file);
  // "DATA" must match the existing "data" and not become a second folder; the listing below finds
  // both files together, the new one with its own capitals.
  WriteBytes(dir.path() + "\\DATA\\Other.Txt", "new");
  EXPECT_EQ((std::vector<std::string>{"Other.Txt", "new.dat"}), NamesIn(data));
  // Deleting also finds the file by a differently cased name, and takes away just that one.
  EXPECT_TRUE(DeleteFileA((dir.path() + "\\dAtA\\NEW.dat").c_str()));
  EXPECT_EQ(std::vector<std::string>{"Other.Txt"}, NamesIn(data));
  // The search without case still fails properly when no component matches.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir.path() + "\\Nothing\\x").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

}  // namespace

namespace {

// Last error is read only after a failure, since a success may leave an older code in place. Call
// it before anything else that could set the code.
DWORD CodeOf(BOOL result) { return result ? 0 : GetLastError(); }

// The first test is needed: INVALID_FILE_ATTRIBUTES has all bits set, so a missing path would
// otherwise pass as a folder.
bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// One folder a call, with the system's codes for what is in the way; in
// order, each call on what the calls before it left.
TEST(Files, FoldersAreMadeAndRemovedOneAtATime) {
  vtest::TempDir dir;
  WriteBytes(dir.File("file.txt"), "x");
  ASSERT_TRUE(CreateDirectoryForTest(dir.File("full")));
  WriteBytes(dir.File("full") + "\\kept.txt", "kept");
  // The order matters. "new" is made, met again as "NEW", and given a subfolder, so its first
  // removal fails as not empty. After "New\Inner" is removed, a second try finds the parent but
  // not the name and gives ERROR_FILE_NOT_FOUND. The last step can then remove "new" itself.
  const struct {
    bool make;  // CreateDirectoryA, else RemoveDirectoryA
    std::string path;
    DWORD code;
    // Whether the step's own path is a folder afterwards. It stays false for "file.txt", which
    // exists but is a file.
    bool folderAfter;
  } steps[] = {
      {true, dir.File("new"), 0, true},
      {true, dir.File("new"), ERROR_ALREADY_EXISTS, true},
      {true, dir.File("NEW"), ERROR_ALREADY_EXISTS, true},
      {true, dir.File("new") + "\\inner\\", 0, true},
      {true, dir.File("file.txt"), ERROR_ALREADY_EXISTS, false},
      {true, dir.File("missing") + "\\child", ERROR_PATH_NOT_FOUND, false},
      {true, dir.File("file.txt") + "\\child", ERROR_PATH_NOT_FOUND, false},
      {true, dir.File("dot."), 0, true},  // made as "dot"
      {false, dir.File("new"), ERROR_DIR_NOT_EMPTY, true},
      {false, dir.File("New") + "\\Inner", 0, false},
      {false, dir.File("new") + "\\inner", ERROR_FILE_NOT_FOUND, false},
      {false, dir.File("missing") + "\\child", ERROR_PATH_NOT_FOUND, false},
      {false, dir.File("file.txt"), ERROR_DIRECTORY, false},
      {false, dir.File("full"), ERROR_DIR_NOT_EMPTY, true},
      {false, dir.File("dot"), 0, false},
      {false, dir.File("new") + "\\", 0, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE((step.make ? "make " : "remove ") + step.path);
    const BOOL result = step.make ? CreateDirectoryA(step.path.c_str(), nullptr)
                                  : RemoveDirectoryA(step.path.c_str());
    // Comes before IsFolder, whose attribute call could replace the last error.
    EXPECT_EQ(step.code, CodeOf(result));
    EXPECT_EQ(step.folderAfter, IsFolder(step.path));
  }
  // What the steps made is gone again, and the refused calls left the file and the full folder in
  // place, contents included.
  EXPECT_EQ(std::vector<std::string>({"file.txt", "full"}), NamesIn(dir.path()));
  EXPECT_EQ(std::vector<std::string>({"kept.txt"}), NamesIn(dir.File("full")));
}
