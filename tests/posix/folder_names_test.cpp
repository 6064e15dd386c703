// The names of a folder are read once and kept for the lookup without
// regard to case; they must stay right whoever changes the folder: the
// layer's own calls, plain system calls, another process, a child made by
// fork, or a folder removed and made again at the same path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "folder_names.h"
#include "test_support.h"
#include "vapi.h"

namespace {

// What the layer makes of a Windows-form path.
std::string Posix(const std::string& windowsPath) {
  char out[4096];
  EXPECT_TRUE(vposix::ToPosixPath(windowsPath.c_str(), out, sizeof out)) << windowsPath;
  return out;
}

// Makes an empty file with plain system calls, past the layer.
void Touch(const std::string& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(descriptor, 0) << path;
  close(descriptor);
}

bool MakeWithLayer(const std::string& path, DWORD disposition) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

class FolderNames : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.File("data");
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0755));
  }
  // The path in the folder, as the layer resolves it and as written.
  std::string Found(const std::string& name) { return Posix(folder_ + "/" + name); }
  std::string In(const std::string& name) const { return folder_ + "/" + name; }

  vtest::TempDir dir_;
  std::string folder_;
};

// Each lookup twice: the first reads the folder, the second uses what was
// kept, and both must give the same.
TEST_F(FolderNames, TheFirstVariantInByteOrderIsFoundReadOrKept) {
  Touch(In("alpha.TXT"));
  Touch(In("Alpha.txt"));
  ASSERT_EQ(0, mkdir(In("Beta").c_str(), 0755));
  Touch(In("Beta/Inner.dat"));
  const struct {
    const char* windows;
    const char* posix;
  } cases[] = {
      {"ALPHA.TXT", "Alpha.txt"},  // 'A' comes before 'a'
      {"alpha.txt", "Alpha.txt"},
      {"alpha.TXT", "alpha.TXT"},  // there as written
      {"bEtA\\inner.DAT", "Beta/Inner.dat"},
      {"BETA\\new.txt", "Beta/new.txt"},
      {"Gamma\\x.txt", "Gamma/x.txt"},
      {"alpha.tx", "alpha.tx"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(In(c.posix), Found(c.windows)) << c.windows;
  }
}

TEST_F(FolderNames, TheLayersOwnChangesAreSeen) {
  Touch(In("alpha.TXT"));
  Touch(In("Alpha.txt"));
  EXPECT_EQ(In("new.dat"), Found("new.dat"));  // the folder's names are kept from here on

  ASSERT_TRUE(MakeWithLayer(In("New.Dat"), CREATE_NEW));
  EXPECT_EQ(In("New.Dat"), Found("NEW.DAT"));
  EXPECT_FALSE(MakeWithLayer(In("NEW.DAT"), CREATE_NEW));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());

  ASSERT_TRUE(MoveFileExA(In("new.dat").c_str(), In("Moved.dat").c_str(), 0));
  EXPECT_EQ(In("new.dat"), Found("new.dat"));
  EXPECT_EQ(In("Moved.dat"), Found("MOVED.DAT"));
  ASSERT_TRUE(DeleteFileA(In("moved.DAT").c_str()));
  EXPECT_EQ(In("MOVED.DAT"), Found("MOVED.DAT"));

  ASSERT_TRUE(DeleteFileA(In("ALPHA.txt").c_str()));  // the first variant goes
  EXPECT_EQ(In("alpha.TXT"), Found("ALPHA.TXT"));

  ASSERT_TRUE(CreateDirectoryA(In("Sub").c_str(), nullptr));
  EXPECT_EQ(In("Sub/x"), Found("SUB\\x"));
  ASSERT_TRUE(RemoveDirectoryA(In("sub").c_str()));
  EXPECT_EQ(In("SUB/x"), Found("SUB\\x"));
}

TEST_F(FolderNames, ChangesFromOutsideTheLayerAreSeen) {
  EXPECT_EQ(In("outside.txt"), Found("outside.txt"));  // kept from here on

  Touch(In("Outside.txt"));
  EXPECT_EQ(In("Outside.txt"), Found("OUTSIDE.TXT"));
  ASSERT_EQ(0, rename(In("Outside.txt").c_str(), In("Renamed.txt").c_str()));
  EXPECT_EQ(In("OUTSIDE.TXT"), Found("OUTSIDE.TXT"));
  EXPECT_EQ(In("Renamed.txt"), Found("renamed.TXT"));
  ASSERT_EQ(0, unlink(In("Renamed.txt").c_str()));
  EXPECT_EQ(In("renamed.TXT"), Found("renamed.TXT"));

  const std::string command = "touch '" + In("Child.txt") + "'";
  ASSERT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ(In("Child.txt"), Found("CHILD.TXT"));

  // The folder removed and made again at its path, likely on the same inode.
  const std::string remove = "rm -r '" + folder_ + "'";
  ASSERT_EQ(0, std::system(remove.c_str()));
  ASSERT_EQ(0, mkdir(folder_.c_str(), 0755));
  Touch(In("Fresh.txt"));
  EXPECT_EQ(In("CHILD.TXT"), Found("CHILD.TXT"));
  EXPECT_EQ(In("Fresh.txt"), Found("fresh.TXT"));
}

// A child made by fork shares its parent's descriptors; if it took events
// from the parent's queue, the parent would miss them.
TEST_F(FolderNames, AForkedChildTakesNoneOfItsParentsChanges) {
  EXPECT_EQ(In("x"), Found("x"));  // kept from here on
  Touch(In("Before.txt"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char out[4096];
    const bool found = vposix::ToPosixPath((In("BEFORE.TXT")).c_str(), out, sizeof out) &&
                       In("Before.txt") == out;
    _exit(found ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(In("Before.txt"), Found("BEFORE.TXT"));
}

// More folders than are kept at once: the ones dropped are read again and
// are right after changes made while they were not kept.
TEST_F(FolderNames, FoldersBeyondTheBoundStayRight) {
  constexpr int kFolders = 80;
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(0, mkdir(In("f" + std::to_string(i)).c_str(), 0755));
    Touch(In("f" + std::to_string(i) + "/Old.txt"));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFolders; ++i) {
      const std::string sub = "f" + std::to_string(i);
      EXPECT_EQ(In(sub + "/Old.txt"), Found(sub + "\\OLD.TXT"));
      ASSERT_EQ(0, rename(In(sub + "/Old.txt").c_str(), In(sub + "/New.txt").c_str()));
    }
    for (int i = 0; i < kFolders; ++i) {
      const std::string sub = "f" + std::to_string(i);
      EXPECT_EQ(In(sub + "/OLD.TXT"), Found(sub + "\\OLD.TXT"));
      EXPECT_EQ(In(sub + "/New.txt"), Found(sub + "\\new.TXT"));
      ASSERT_EQ(0, rename(In(sub + "/New.txt").c_str(), In(sub + "/Old.txt").c_str()));
    }
  }
}

// Writing files one by one into a folder, each through a temporary file
// moved into place, reads the folder once, not once for each path.
TEST_F(FolderNames, ManyNewFilesReadTheFolderOnce) {
  const uint64_t before = vposix::FolderListings();
  for (int i = 0; i < 200; ++i) {
    const std::string name = In("File" + std::to_string(i) + ".dat");
    ASSERT_TRUE(MakeWithLayer(name + ".tmp", CREATE_NEW));
    ASSERT_TRUE(MoveFileExA((name + ".tmp").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
  }
  EXPECT_EQ(1u, vposix::FolderListings() - before);
  EXPECT_EQ(In("File199.dat"), Found("FILE199.DAT"));
  EXPECT_EQ(In("FILE199.DAT.TMP"), Found("FILE199.DAT.TMP"));
}

}  // namespace
