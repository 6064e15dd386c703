// MoveFileExA and FlushFileBuffers as a "replace a file in one step" routine
// relies on them. The same tests run against our POSIX layer and against the
// system's, so they state the system's behaviour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

// Checks moving and flushing files by outcome: each refusal is matched with its error code and,
// for moves, with the contents of both names afterwards. Files are prepared and read back through
// standard streams, while the handles that hold, write or flush them come from CreateFileA. What a
// handle shares decides whether a move may pass, so the order of opening, closing and moving is
// part of each test. The last test joins the steps into one sequence: write, flush, close, move,
// flush the folder.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's bytes, or "(missing)".
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The share mode is left to the caller because the tests turn on it; a missing file is an error
// here, never created.
HANDLE Open(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(FileMove, RenamesAndReplacesOnlyWhenAsked) {
  vtest::TempDir dir;
  const std::string from = dir.File("new.tmp");
  const std::string to = dir.File("target.txt");
  Put(from, "new");
  // No flag is needed while the target does not exist.
  ASSERT_TRUE(MoveFileExA(from.c_str(), to.c_str(), 0)) << GetLastError();
  EXPECT_EQ("(missing)", Contents(from));
  EXPECT_EQ("new", Contents(to));

  Put(from, "newer");
  SetLastError(0);
  // Write-through by itself gives no leave to replace, so the existing target stops the move and
  // both files keep their bytes.
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_EQ("newer", Contents(from));
  EXPECT_EQ("new", Contents(to));

  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      << GetLastError();
  EXPECT_EQ("(missing)", Contents(from));
  EXPECT_EQ("newer", Contents(to));
}

TEST(FileMove, FailuresLeaveBothNamesAsTheyWere) {
  vtest::TempDir dir;
  const std::string from = dir.File("from.tmp");
  const std::string to = dir.File("to.txt");
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // The codes separate a missing last name from a missing folder on the way to it. A folder as the
  // target is refused even though replacing is asked for.
  const struct {
    const char* label;
    std::string source;
    std::string target;
    DWORD code;
  } cases[] = {
      {"missing source", dir.File("missing"), to, ERROR_FILE_NOT_FOUND},
      {"missing target folder", from, dir.File("no-folder") + "\\to.txt", ERROR_PATH_NOT_FOUND},
      {"a folder as the target", from, folder, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // Both files are written again for each case, so a move that wrongly succeeded in one case
    // cannot disturb the next.
    Put(from, "from");
    Put(to, "to");
    SetLastError(0);
    // Replacing is allowed here, so the existing "to" cannot be the reason for a failure.
    EXPECT_FALSE(MoveFileExA(c.source.c_str(), c.target.c_str(), MOVEFILE_REPLACE_EXISTING))
        << c.label;
    EXPECT_EQ(c.code, GetLastError()) << c.label;
    EXPECT_EQ("from", Contents(from)) << c.label;
    EXPECT_EQ("to", Contents(to)) << c.label;
  }
}

TEST(FileMove, AFileHeldOpenWithoutDeleteSharingIsNeitherMovedNorReplaced) {
  vtest::TempDir dir;
  const std::string from = dir.File("from.tmp");
  const std::string to = dir.File("to.txt");
  Put(from, "from");
  Put(to, "to");
  HANDLE source = Open(from, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, source);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  // The code depends on which end is held: an open source gives a sharing violation, an open
  // target gives access denied.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Closed before the target is opened, so that the second refusal has the target as its one
  // cause.
  CloseHandle(source);

  HANDLE target = Open(to, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, target);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(target);
  EXPECT_EQ("from", Contents(from));
  EXPECT_EQ("to", Contents(to));

  // Shared for deletion, the open source may go.
  source = Open(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, source);
  // The handle is still open during the move; FILE_SHARE_DELETE is what permits renaming the file
  // under it.
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  CloseHandle(source);
  EXPECT_EQ("from", Contents(to));
}

TEST(FlushFileBuffers, NeedsAHandleThatMayWrite) {
  vtest::TempDir dir;
  const std::string path = dir.File("data");
  Put(path, "data");
  HANDLE writer = Open(path, GENERIC_WRITE, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  DWORD written = 0;
  // OPEN_EXISTING keeps the old bytes, but "more" is as long as "data" and covers them completely.
  ASSERT_TRUE(WriteFile(writer, "more", 4, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(writer)) << GetLastError();
  // The writer shares nothing, so it must be closed before the file is read or opened again.
  CloseHandle(writer);
  EXPECT_EQ("more", Contents(path));

  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  // The handle is valid but was opened without write access, which gives a different code from the
  // closed handle below.
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(reader);
  // Nothing is opened between the close and this call, so the old handle value cannot have been
  // given out again.
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace

namespace {

// The calls of a replacement group: each handle flushed or refused by
// itself (one without write access is 5), and a flushed file moved over its
// target, the folders then flushed.
TEST(FileMove, AGroupIsFlushedHandleByHandleAndMovedIntoPlace) {
  vtest::TempDir dir;
  const std::string written = dir.File("written.tmp");
  const std::string readOnly = dir.File("read.txt");
  const std::string target = dir.File("target.txt");
  Put(readOnly, "r");
  Put(target, "old");
  // The first handle may write and shares nothing; the second may only read. One group thus holds
  // a handle that can be flushed and one that cannot.
  HANDLE files[2] = {CreateFileA(written.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                     Open(readOnly, GENERIC_READ, FILE_SHARE_READ)};
  ASSERT_NE(INVALID_HANDLE_VALUE, files[0]);
  ASSERT_NE(INVALID_HANDLE_VALUE, files[1]);
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(files[0], "new", 3, &moved, nullptr));
  // 7 is neither expected code, so both entries must have been written by the call.
  DWORD codes[2] = {7, 7};
  VPlatformFlushFiles(files, 2, codes);
  EXPECT_EQ(static_cast<DWORD>(NO_ERROR), codes[0]);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), codes[1]);
  // Both handles are closed before the move: the first does not share deletion, and its file could
  // not be renamed while it stays open.
  EXPECT_TRUE(CloseHandle(files[0]));
  EXPECT_TRUE(CloseHandle(files[1]));
  // Takes no flags, yet the existing target with "old" in it is replaced.
  ASSERT_TRUE(VPlatformMoveFlushed(written.c_str(), target.c_str())) << GetLastError();
  EXPECT_EQ("new", Contents(target));
  EXPECT_EQ("(missing)", Contents(written));
  // Keeps the path in a named string so that the pointer in the array stays valid during the call.
  const std::string folder = dir.path();
  const char* folders[] = {folder.c_str()};
  EXPECT_TRUE(VPlatformFlushFolders(folders, 1)) << GetLastError();
}

}  // namespace
