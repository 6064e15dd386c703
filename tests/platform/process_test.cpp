// Starting programs with CreateProcessA as the patch runner does: how the
// program is found in the command line, how its arguments are split, its
// working folder, and the failures. The same tests run against our POSIX
// layer and against the system's, so they state the system's behaviour; the
// stand-in program records what it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;

// A folder with a records folder that the stand-in writes to.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = dir_.File("records");
    fs::create_directory(records_);
    // On POSIX putenv keeps the pointer it is given instead of copying the text, so the string has
    // to be a member that lives as long as the variable is set.
    setting_ = "VELLUM_STANDIN_RECORDS=" + records_;
    putenv(&setting_[0]);
  }
  void TearDown() override {
    // Static for the same reason: the environment still refers to this array after the fixture is
    // gone.
    static char cleared[] = "VELLUM_STANDIN_RECORDS=";
    putenv(cleared);
  }

  // A copy of the stand-in at `name` ('/' between folders) below the
  // folder; its full path.
  std::string Program(const std::string& name) {
    const std::string path = (fs::path(dir_.path()) / fs::path(name).make_preferred()).string();
    fs::create_directories(fs::path(path).parent_path());
    std::error_code error;
    EXPECT_TRUE(fs::copy_file(vtest::SiblingProgram("standin_program"), path,
                              fs::copy_options::overwrite_existing, error))
        << path;
    return path;
  }

  // `error` is 0 when the program started, and `exitCode` means something only in that case.
  struct Start {
    BOOL started = FALSE;
    DWORD error = 0;
    DWORD exitCode = 0;
  };

  // Starts `commandLine` and waits for it.
  Start Run(std::string commandLine, const char* folder = nullptr) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    Start result;
    // The line is passed from its own writable copy, since CreateProcessA may write into it. With
    // no application name the program has to be found in the line itself, and with no environment
    // block the child inherits ours, including the records setting.
    result.started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                                    NORMAL_PRIORITY_CLASS, nullptr, folder, &startup, &process);
    // Read before any other call can replace the code.
    result.error = result.started ? 0 : GetLastError();
    if (result.started) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
      EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &result.exitCode));
      EXPECT_TRUE(CloseHandle(process.hThread));
      EXPECT_TRUE(CloseHandle(process.hProcess));
    }
    return result;
  }

  std::vector<vtest::StandinRecord> Records() { return vtest::ReadStandinRecords(records_); }

  vtest::TempDir dir_;
  std::string records_;
  std::string setting_;
};

TEST_F(ProcessTest, ArgumentsAreSplitAsWindowsProgramsSplitThem) {
  // Quoted, so that blanks in the temporary path play no part and the cases test the splitting of
  // arguments alone.
  const std::string program = "\"" + Program("split.exe") + "\"";
  // Backslashes are special just before a quote: there each pair gives one, and an odd one left
  // over makes the quote literal. So a, three backslashes, a quote and b give a, one backslash, a
  // quote and b, while the two backslashes in the middle of a word both stay. A doubled quote
  // inside a quoted part gives one quote and the part goes on.
  const struct {
    const char* arguments;
    std::vector<std::string> expected;
  } cases[] = {
      {" a b\t c  ", {"a", "b", "c"}},
      {" \"a b\" c", {"a b", "c"}},
      {" a\"b c\"d", {"ab cd"}},
      {" a\\\\b \\c", {"a\\\\b", "\\c"}},
      {" a\\\"b", {"a\"b"}},
      {" a\\\\\\\"b", {"a\\\"b"}},
      {" \"a\\\\\" b", {"a\\", "b"}},
      {" \"\" x", {"", "x"}},
      {" \"a\"\"b\" c", {"a\"b", "c"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that exactly one record is expected below.
    fs::remove_all(records_);
    fs::create_directory(records_);
    const Start start = Run(program + c.arguments);
    ASSERT_TRUE(start.started) << c.arguments << ": error " << start.error;
    // Differs from the 0 that Start begins with, so the value must have come from the child.
    EXPECT_EQ(7u, start.exitCode);
    const auto records = Records();
    ASSERT_EQ(1u, records.size()) << c.arguments;
    EXPECT_EQ(c.expected, records[0].arguments) << c.arguments;
  }
}

TEST_F(ProcessTest, TheChildRunsInTheWorkingFolderGiven) {
  const std::string program = Program("where.exe");
  // The blank needs no quoting because the folder is passed apart from the command line.
  const std::string folder = dir_.File("work place");
  fs::create_directory(folder);
  ASSERT_TRUE(Run("\"" + program + "\"", folder.c_str()).started);
  ASSERT_TRUE(Run("\"" + program + "\"").started);
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  // Compares the folders themselves, as the child may spell the path in another way.
  EXPECT_TRUE(fs::equivalent(folder, records[0].folder)) << records[0].folder;
  EXPECT_TRUE(fs::equivalent(fs::current_path(), records[1].folder)) << records[1].folder;
}

// Unquoted, the line is tried up to each blank in turn: a program whose
// path has blanks starts another one when a prefix names a program.
TEST_F(ProcessTest, AnUnquotedPathWithBlanksStartsTheFirstProgramAPrefixNames) {
  const std::string setup = Program("My Game/Data Files/setup.exe");
  // No shorter prefix names a program yet, so the search goes on to the full path.
  ASSERT_TRUE(Run(setup + " -q").started);
  // From now on the prefix ending in "Data" matches once ".exe" is added, and it is tried before
  // the full path.
  Program("My Game/Data.exe");
  ASSERT_TRUE(Run(setup + " -q").started);
  // The quotes mark where the program's path ends, so no prefix is tried although Data.exe is
  // still there.
  ASSERT_TRUE(Run("\"" + setup + "\" -q").started);
  const auto records = Records();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("setup.exe", records[0].program);
  EXPECT_EQ(std::vector<std::string>{"-q"}, records[0].arguments);
  EXPECT_EQ("Data.exe", records[1].program);
  // What follows the matched prefix becomes arguments: the rest of the path, "Files" and the setup
  // program's name, is the first and "-q" the second.
  ASSERT_EQ(2u, records[1].arguments.size());
  EXPECT_EQ("-q", records[1].arguments[1]);
  EXPECT_EQ("setup.exe", records[2].program);
  EXPECT_EQ(std::vector<std::string>{"-q"}, records[2].arguments);
}

TEST_F(ProcessTest, ANameWithoutExtensionFindsItsExe) {
  Program("tool.exe");
  const std::string name = dir_.File("tool");
  ASSERT_TRUE(Run(name + " x").started);
  ASSERT_TRUE(Run("\"" + name + "\" y").started);
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("tool.exe", records[0].program);
  EXPECT_EQ("tool.exe", records[1].program);
}

TEST_F(ProcessTest, FailuresGiveTheSystemsCodes) {
  const std::string program = Program("ok.exe");
  const std::string text = dir_.File("notes.txt");
  std::FILE* file = std::fopen(text.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  // The file is found, but its contents are no program image, which gives a different code from a
  // missing file.
  std::fputs("not a program", file);
  std::fclose(file);
  const std::string missingFolder = dir_.File("missing");
  const struct {
    std::string line;
    // Null lets the child inherit our folder, while an empty string counts as a folder that cannot
    // be entered. The two cases with a folder name a good program, so the error comes from the
    // folder.
    const char* folder;
    DWORD error;
  } cases[] = {
      {dir_.File("absent.exe"), nullptr, ERROR_FILE_NOT_FOUND},
      {"\"" + dir_.File("absent.exe"), nullptr, ERROR_FILE_NOT_FOUND},
      {" \"" + program + "\"", nullptr, ERROR_FILE_NOT_FOUND},
      {"", nullptr, ERROR_FILE_NOT_FOUND},
      {dir_.path() + "\\", nullptr, ERROR_FILE_NOT_FOUND},
      {"\"" + dir_.path() + "\\\"", nullptr, ERROR_ACCESS_DENIED},
      {"\"" + text + "\"", nullptr, ERROR_BAD_EXE_FORMAT},
      {"\"" + program + "\"", missingFolder.c_str(), ERROR_DIRECTORY},
      {"\"" + program + "\"", "", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    const Start start = Run(c.line, c.folder);
    EXPECT_FALSE(start.started) << c.line;
    EXPECT_EQ(c.error, start.error) << "[" << c.line << "] in " << (c.folder ? c.folder : "-");
  }
  EXPECT_TRUE(Records().empty());
}

}  // namespace
