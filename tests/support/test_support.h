// Helpers shared by the tests: running a program of the build as a child
// process, and temporary folders. (Fault injection: fault_injection.h.)
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace vtest {

struct ChildResult {
  bool started = false;  // false when the program could not be started
  int exitCode = -1;
  std::string output;    // standard output and standard error together
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` (a path in the platform's form) with `arguments`, the
// current environment plus `environment`, in `workingFolder` (empty: ours),
// and waits for it. Natively the output is read until every process that
// holds it has ended: the child and whatever it started.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment = {}, const std::string& workingFolder = "");

// RunChild, with the child held to file permissions as an ordinary user is:
// natively a child of the root user runs without the capabilities that
// override them, so that a read-only file stays read-only for it. On Windows
// there is no such override and this is RunChild.
ChildResult RunChildHeldToPermissions(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment = {},
                                      const std::string& workingFolder = "");

// For a child program: from now on the program's debugger output (such as
// the fatal report's trace line, "name : error N: text") is written to
// standard error, where the test that started it reads it.
void ShowDebuggerOutput();

// Runs `program` once for each list of arguments, all at the same time, and
// waits for every one; the results are in the order of the lists.
std::vector<ChildResult> RunChildren(const std::string& program,
                                     const std::vector<std::vector<std::string>>& argumentLists,
                                     const Environment& environment = {});

// The path of a program built beside the running test, by its base name.
std::string SiblingProgram(const std::string& name);

// The file name suffix of programs on this platform ("" or ".exe").
const char* ProgramSuffix();

// Whether a child's message boxes are answered from VELLUM_MESSAGEBOX_ANSWER;
// with the real system the box needs a user (or fails with no display).
bool MessageBoxAnswersFromEnvironment();

// The time this process was started, in the system's units: later starts
// give larger numbers (natively clock ticks since boot, on Windows the
// creation time).
uint64_t OwnStartTime();

// What the stand-in program (standin_program.cpp, built as
// "standin_program") records of one start of it.
struct StandinRecord {
  std::string program;  // the file name it was started as ("tlupdate.exe")
  std::string folder;   // its working folder
  uint64_t start = 0;   // OwnStartTime()
  uint64_t sequence = 0;  // the order of taking a number among the folder's records
  std::vector<std::string> arguments;  // argv[1] on
};
// The records in `folder`, earliest start first; of equal starts, the
// lower sequence number first.
std::vector<StandinRecord> ReadStandinRecords(const std::string& folder);
// Waits until `folder` holds at least `count` records (at most a minute),
// then `settleMilliseconds` more for any that should not come, and returns
// what is there.
std::vector<StandinRecord> WaitForStandinRecords(const std::string& folder, size_t count,
                                                 int settleMilliseconds);

// The rows of the README's Markdown table that follows the line beginning
// with `marker` (its heading and rule left out), each row's cells trimmed.
// False, with the reason in `why`, when there is no such table.
bool ReadReadmeTable(const std::string& readmePath, const std::string& marker,
                     std::vector<std::vector<std::string>>* rows, std::string* why);

// Copies a file; false on failure.
bool CopyFile(const std::string& from, const std::string& to);

// Makes a symbolic link at `link` (a path in the platform's form) holding
// `target` as written ('/' between folders; relative to the link's folder
// or absolute in the POSIX form). Natively symlink(2); under Wine a Unix
// link made by the Unix program ln, since Wine makes no link of its own.
// The target must exist under Wine (the link is found by what it leads to).
// False when no link was made.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// Removes the link at `link` itself, never what it leads to (a Windows
// call on a Unix link under Wine may act on what it leads to).
bool RemoveSymbolicLink(const std::string& link);

// A new empty folder under the system's temporary folder, removed with its
// contents when the object goes. path() ends without a separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + separator + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// A new empty folder on a CD-ROM drive, removed with its contents when the
// object goes: archives opened from it are read through the read worker.
// Natively a temporary folder that this process adds to the setting
// VELLUM_CDROM_PATHS (children started later inherit it; the setting is put
// back when the object goes); make it before starting threads. On Windows a
// folder on the first drive whose type is DRIVE_CDROM: the Wine prefix of
// scripts/test has one. available() is false when there is no such drive.
class CdRomDir {
 public:
  CdRomDir();
  ~CdRomDir();
  CdRomDir(const CdRomDir&) = delete;
  CdRomDir& operator=(const CdRomDir&) = delete;
  bool available() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + separator + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
  std::string savedSetting_;
  bool hadSetting_ = false;
};

}  // namespace vtest
