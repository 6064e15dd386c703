// Our settings database (natively a SQLite file) when another process holds
// it locked or it is read-only: the calls fail clearly, reads go on, and no
// value is lost. Native only: under Wine the registry is the system's, which
// has neither a database file to lock nor one to make read-only.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "settings_support.h"

namespace {

const std::string kSecondRoot = "Software\\Tarnlink\\";

// Points this process's settings store at a database of the test's own.
class OwnDatabase {
 public:
  explicit OwnDatabase(const std::string& path) : path_(path) {
    const char* before = getenv("VELLUM_REGISTRY");
    if (before != nullptr) before_ = before;
    setenv("VELLUM_REGISTRY", path.c_str(), 1);
  }
  ~OwnDatabase() { setenv("VELLUM_REGISTRY", before_.c_str(), 1); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string before_;
};

// Another connection that holds the database's write lock (as a process in
// the middle of a change does) until it is released.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  }
  ~WriteLock() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

uint32_t Load(const std::string& key, const char* name) {
  uint32_t value = 0xFFFFFFFFu;
  VRegLoadValue(key.c_str(), name, VREG_SECOND_ROOT, &value);
  return value;
}

// A database of the test's own with one value written, "Kept" = 7.
class LockedDatabase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(VRegSaveValue(key_.c_str(), "Kept", VREG_SECOND_ROOT, 7)); }

  vtest::TempDir dir_;
  OwnDatabase own_{dir_.File("settings.sqlite")};
  const std::string key_ = regtest::UniqueKey("Locked");
};

TEST_F(LockedDatabase, WritesFailAfterTheWaitButReadsGoOnAndNoValueIsLost) {
  WriteLock lock(own_.path());
  // A write waits for the lock (the busy timeout), then fails as busy.
  HKEY created = nullptr;
  EXPECT_EQ(ERROR_BUSY, RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kSecondRoot + key_).c_str(), 0,
                                        nullptr, 0, KEY_WRITE, nullptr, &created, nullptr));
  EXPECT_EQ(nullptr, created);
  // Readers are not held up by a writer.
  EXPECT_EQ(7u, Load(key_, "Kept"));
  lock.Release();

  EXPECT_TRUE(VRegSaveValue(key_.c_str(), "New", VREG_SECOND_ROOT, 8));
  EXPECT_EQ(7u, Load(key_, "Kept"));
  EXPECT_EQ(8u, Load(key_, "New"));
}

TEST_F(LockedDatabase, AWriteWaitsForALockThatIsSoonReleased) {
  WriteLock lock(own_.path());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.Release();
  });
  EXPECT_TRUE(VRegSaveValue(key_.c_str(), "New", VREG_SECOND_ROOT, 8));
  release.join();
  EXPECT_EQ(7u, Load(key_, "Kept"));
  EXPECT_EQ(8u, Load(key_, "New"));
}

// In child processes held to file permissions, so that the read-only file
// is read-only for them even when the tests run as root.
TEST(ReadOnlyDatabase, RefusesWritesAndTakesThemAgainOnceWritable) {
  vtest::TempDir dir;
  const std::string path = dir.File("read-only.sqlite");
  const vtest::Environment own = {{"VELLUM_REGISTRY", path}};
  const std::string program = vtest::SiblingProgram("settings_child");
  const std::string key = regtest::UniqueKey("ReadOnly");
  ASSERT_EQ(0, vtest::RunChild(program, {"write", key, "V", "5"}, own).exitCode);
  namespace fs = std::filesystem;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(path, readOnly);

  vtest::ChildResult child =
      vtest::RunChildHeldToPermissions(program, {"write", key, "W", "1"}, own);
  EXPECT_EQ(1, child.exitCode) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("write W0 failed")) << child.output;
  child = vtest::RunChildHeldToPermissions(program, {"check", key, "V", "5"}, own);
  EXPECT_EQ(0, child.exitCode) << "values are still read: " << child.output;

  // Writable again: the files the read-only time left behind must not keep
  // the database read-only.
  fs::permissions(path, readOnly | fs::perms::owner_write);
  child = vtest::RunChildHeldToPermissions(program, {"write", key, "W", "3"}, own);
  EXPECT_EQ(0, child.exitCode) << child.output;
  for (const auto& [prefix, count] : {std::pair{"V", "5"}, std::pair{"W", "3"}}) {
    child = vtest::RunChildHeldToPermissions(program, {"check", key, prefix, count}, own);
    EXPECT_EQ(0, child.exitCode) << prefix << ": " << child.output;
  }
}

}  // namespace
