// How the file calls take names that Windows treats specially: DOS device
// names open the device and never a file in the folder, and trailing dots
// and blanks are dropped from the last component. The same tests run against
// our POSIX layer and against the system's, so they state the system's
// behaviour (no console, no printer or parallel port).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vapi.h"

namespace {

// A failed open returns INVALID_HANDLE_VALUE and leaves the last error for the caller to check.
// Reading and writing are shared but deleting is not, so a handle left open here would make a
// later delete or move of the same file fail on Windows.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Lists the folder through std::filesystem instead of the calls under test, so a real file made
// under a device name or with a trailing dot shows up under its stored name. The order of
// directory_iterator is unspecified, hence the sort before lists are compared.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test runs on with the failure recorded.
void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));
}

// A failed open gives a marker text, so it cannot pass for an empty file. One read of at most 64
// bytes is enough for the short contents used here.
std::string ReadBytes(const std::string& path) {
  HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
  char buffer[64];
  DWORD read = 0;
  std::string bytes;
  if (ReadFile(file, buffer, sizeof buffer, &read, nullptr)) bytes.assign(buffer, read);
  CloseHandle(file);
  return bytes;
}

TEST(DeviceNames, NulIsTheNullDeviceInAnyFolderWithAnyExtension) {
  vtest::TempDir dir;
  for (const char* name : {"nul", "NUL.txt", "Nul.tar.gz", "nul .log", "nul."}) {
    for (DWORD disposition : {CREATE_ALWAYS, CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS}) {
      // A value other than 0 shows that a successful open sets the last error itself; starting
      // from 0, an untouched value would pass too.
      SetLastError(1234);
      HANDLE device = Open(dir.File(name), GENERIC_READ | GENERIC_WRITE, disposition);
      ASSERT_NE(INVALID_HANDLE_VALUE, device) << name << " " << disposition;
      // The device is there: OPEN_ALWAYS says so (CREATE_ALWAYS does not).
      EXPECT_EQ(disposition == OPEN_ALWAYS ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : 0u,
                GetLastError())
          << name << " " << disposition;
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(device, "hello", 5, &written, nullptr)) << name;
      EXPECT_EQ(5u, written);
      EXPECT_TRUE(CloseHandle(device));
    }
    // The five bytes written above are gone: reading the null device succeeds with zero bytes,
    // which gives "" and not the marker.
    EXPECT_EQ("", ReadBytes(dir.File(name))) << name;
    // The attributes are those of an ordinary file although the folder holds none, so this call
    // cannot tell a device from a file.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesA(dir.File(name).c_str()))
        << name;
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

TEST(DeviceNames, OtherDevicesOpenNoFile) {
  vtest::TempDir dir;
  const struct {
    const char* name;
    DWORD code;  // CreateFileA's and DeleteFileA's
  } cases[] = {
      {"con", ERROR_INVALID_HANDLE},      {"CONIN$", ERROR_INVALID_HANDLE},
      {"conout$.txt", ERROR_INVALID_HANDLE}, {"prn", ERROR_FILE_NOT_FOUND},
      {"LPT1.log", ERROR_FILE_NOT_FOUND},  {"lpt9", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.name);
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_WRITE, CREATE_ALWAYS)) << c.name;
    EXPECT_EQ(c.code, GetLastError()) << c.name;
    // Reset again, or the code left by the failed open would satisfy the check on DeleteFileA,
    // which expects the same one.
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(path.c_str())) << c.name;
    EXPECT_EQ(c.code, GetLastError()) << c.name;
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesA(path.c_str()))
        << c.name;
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

TEST(DeviceNames, AreNeitherDeletedNorReplacedNorFoundInAMissingFolder) {
  vtest::TempDir dir;
  SetLastError(0);
  // The null device has its own code here; the other devices fail to delete with the code that
  // opening them gives.
  EXPECT_FALSE(DeleteFileA(dir.File("nul.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  for (const char* target : {"nul.txt", "prn", "con.log"}) {
    // Written anew for each target, so every round starts with a source that exists, whatever the
    // move before did to it.
    WriteBytes(dir.File("moved"), "kept");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExA(dir.File("moved").c_str(), dir.File(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        << target;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_DEV_TYPE), GetLastError()) << target;
    EXPECT_EQ("kept", ReadBytes(dir.File("moved"))) << target;
  }
  // The folder is never made. Its absence wins over the device name: even "nul", which opens in an
  // existing folder, fails with ERROR_PATH_NOT_FOUND.
  const std::string missing = dir.File("missing") + "\\";
  for (const char* name : {"nul", "con", "prn.txt"}) {
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(missing + name, GENERIC_WRITE, CREATE_ALWAYS)) << name;
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError()) << name;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((missing + name).c_str())) << name;
  }
  // A device name is a device only as the last component.
  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(dir.File("nul") + "\\x.txt", GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(std::vector<std::string>{"moved"}, NamesIn(dir.path()));
}

// A device name is no folder: none is made or removed in its place.
TEST(DeviceNames, AreNoFoldersToMakeOrRemove) {
  vtest::TempDir dir;
  const struct {
    bool make;
    const char* name;
    DWORD code;
  } cases[] = {
      {true, "con", ERROR_INVALID_HANDLE},
      {true, "aux", ERROR_ALREADY_EXISTS},
      {false, "nul", ERROR_INVALID_HANDLE},
      {false, "nul.txt", ERROR_INVALID_HANDLE},
      {false, "con", ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    const std::string path = dir.File(c.name);
    // The `make` field picks the call. "con" gives the same code either way, while making "aux"
    // reports that it already exists.
    EXPECT_FALSE(c.make ? CreateDirectoryA(path.c_str(), nullptr) : RemoveDirectoryA(path.c_str()))
        << c.name;
    EXPECT_EQ(c.code, GetLastError()) << c.name;
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

// What the runner's safe replacement does with a device name: nothing is
// written and no temporary file stays behind.
TEST(DeviceNames, ReplacingADeviceNameWritesNothing) {
  vtest::TempDir dir;
  // Content for the replacement, handed out by callback: three bytes on the first call, then a
  // count of 0. The bytes are static, so the pointer stays valid after the callback returns.
  struct Source {
    bool given = false;
    static BOOL Next(void* context, const uint8_t** bytes, uint32_t* count) {
      Source& source = *static_cast<Source*>(context);
      static const uint8_t kBytes[] = {'n', 'e', 'w'};
      *bytes = kBytes;
      *count = source.given ? 0 : 3;
      // Set only after the count is chosen; set earlier, even the first call would report 0 bytes.
      source.given = true;
      return TRUE;
    }
  };
  for (const char* name : {"nul.log", "PRN", "lpt1.dat"}) {
    // A new source for each name, since `given` stays true once the bytes were handed out.
    Source source;
    uint32_t step = 0;
    EXPECT_FALSE(VFileReplaceFile(dir.File(name).c_str(), Source::Next, &source, &step)) << name;
    // The failure comes at the move, with the code MoveFileExA gives for such a target; whatever
    // is cleaned up before the return must not overwrite that code.
    EXPECT_EQ(static_cast<uint32_t>(VREPLACE_MOVE), step) << name;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_DEV_TYPE), GetLastError()) << name;
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

// The steps build on one file, keep.txt, whose content goes from "one" to "two" to "moved" before
// it is deleted. Each step names it with a different ending, so their order matters.
TEST(TrailingDotsAndBlanks, AreDroppedFromTheLastComponent) {
  vtest::TempDir dir;
  WriteBytes(dir.File("keep.txt."), "one");
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, NamesIn(dir.path()));
  // The whole run of dots and blanks goes, not just the last character: "keep.txt . ." loses four
  // and still finds the file.
  for (const char* name : {"keep.txt", "keep.txt ", "keep.txt . .", "keep.txt..."}) {
    EXPECT_EQ("one", ReadBytes(dir.File(name))) << name;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dir.File(name).c_str())) << name;
  }
  // A name with a trailing blank replaces the file without it.
  WriteBytes(dir.File("keep.txt "), "two");
  EXPECT_EQ("two", ReadBytes(dir.File("keep.txt")));
  WriteBytes(dir.File("source"), "moved");
  // The ending is dropped from the target of a move too, so this replaces keep.txt and makes no
  // second file.
  EXPECT_TRUE(MoveFileExA(dir.File("source").c_str(), dir.File("keep.txt.").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("moved", ReadBytes(dir.File("keep.txt")));
  EXPECT_TRUE(DeleteFileA(dir.File("keep.txt. ").c_str()));
  EXPECT_TRUE(NamesIn(dir.path()).empty());
  // A last component of dots only is the folder itself.
  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(dir.File("..."), GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

}  // namespace
