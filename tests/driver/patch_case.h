// One run of a patch as its user has it, for the end-to-end tests: a folder
// with the product installed (its settings, its files, stand-in programs),
// the patch built from a runner and an archive, the run, and what it left:
// the install folder's files, the programs started, the settings written.
//
// The same code runs natively (a settings database of the case's own, the
// root of rooted paths in the case's folder) and under Wine (the prefix's
// registry, read back with reg.exe; the root of rooted paths is C:\).
// Cases that use the machine-wide settings must not run side by side under
// Wine: the tests hold one resource lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vapi.h"

namespace patchtest {

// The runner the patch is built from.
enum class Runner {
  kKeyless,  // no public key: every signature check gives code 0
  kKeyed,    // built with the test key test512: the signed fixture checks out (5)
  kVlmKeyed, // the keyless runner keyed with test512 by vlm runner at build time
  kFaulty,   // keyless, under the fault rules of the case
};

// The archive behind the runner.
enum class Archive {
  kNone,            // the runner alone
  kNoSignature,     // the case's files, no "(signature)" (code 1)
  kUnchecked,       // the case's files and a well-formed "(signature)" that
                    // only a key could judge (code 0 without one)
  kShortSignature,  // a "(signature)" of 8 bytes (code 2)
  kUnknownKey,      // a "(signature)" naming key row 1 (code 3)
  kSigned,          // the fixture signed at build time with test512 (the
                    // case's list and files are not used)
  kTampered,        // that fixture with one byte of a file changed (code 2)
  kSignedOtherKey,  // the same files signed with the test key test2048
                    // (code 2 to a runner with test512)
  kUnreadableList,  // like kUnchecked, the list packed and its sector offset
                    // table damaged, so that it cannot be read
  // Like kUnchecked, with the case's first file first in the archive (the
  // list behind it) and damaged:
  kDamagedFile,     // packed, its sector offset table unusable
  kOversized,       // stored, its block declaring 1 GiB (the archive holds
                    // a few hundred bytes)
};

// Where the product is installed.
enum class Install {
  kPlain,       // CASE/install
  kWithSpaces,  // CASE/Program Files/Game, with a decoy CASE/Program.exe that
                // an unquoted path of the install folder would start
  kNone,        // no "InstallPath" and no "DunCD": a target would lie at the root
  kEmpty,       // "InstallPath" is an empty text, "DunCD" is set
  kLinked,      // CASE/install is a symbolic link to CASE/installed, the
                // user's own choice of folder
};

// A failure the run must record: the element's line (or command line), "*"
// for any, and how its reason ends ("" for any reason).
struct Failure {
  std::string what;
  std::string reason;
};
bool operator==(const Failure& a, const Failure& b);

// Files below the install folder ('/' between folders) and their contents;
// kProgram stands for a copy of the stand-in program. An empty folder is
// its name with a '/' behind and kFolder (a folder that holds something is
// seen through what it holds).
using Tree = std::map<std::string, std::string>;
extern const char kProgram[];
extern const char kFolder[];

// The files of the signed fixture (its list and what it extracts).
extern const char kSignedList[];
extern const char kSignedNewData[];
extern const char kSignedReadme[];

struct PatchCase {
  std::string name;
  Runner runner = Runner::kKeyless;
  Archive archive = Archive::kUnchecked;
  std::optional<std::string> list;                         // "Prepatch.lst"; none: no list
  std::vector<std::pair<std::string, std::string>> files;  // more files of the archive
  Install install = Install::kPlain;
  Tree before = {{"tlupdate.exe", kProgram}};  // the install folder before the run
  std::vector<std::string> readOnly;           // files of `before` made read-only
  // More environment of the runner; "{case}" in a value is the case's
  // folder, and the value is then a path ('/' between folders).
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> faults;  // the faulty runner's rules (fault_injection.h)
  // A file of `before` that the test holds open, sharing it for reading
  // only, while the patch runs. Only the system enforces sharing between
  // processes, so natively the case's `faults` stand in for it; under
  // Windows they are not used when this is set.
  std::string heldOpen;
  uint32_t heldSharing = FILE_SHARE_READ;  // how the test shares it
  // Files at the root (Install::kNone, kEmpty) before the run, which it
  // must leave as they are.
  Tree rootBefore;
  // Files below CASE/outside, beside the install folder, before the run;
  // the run must leave that folder exactly as it was.
  Tree outside;
  // Symbolic links made once the files are there: each below the case's
  // folder ('/' between folders) and what it holds, relative to its folder
  // ("../outside/a.txt"). InstallTree passes over them.
  std::vector<std::pair<std::string, std::string>> links;

  // What the run must leave.
  bool box = false;  // the corrupt-archive box, nothing started
  // Programs started, in start order: the file name, then the arguments.
  std::vector<std::vector<std::string>> launched;
  std::optional<Tree> after;  // none: as before
  Tree atRoot;                // Install::kNone, kEmpty: files the run made at the root
  Tree besideInstall;         // files the run made in the install folder's parent
  bool settings = false;      // check the five values written
  int exitCode = 0;
  std::vector<Failure> failed;  // the record of failures, in its order
};

// Whether the recorded elements (each the line, a tab, the reason) are the
// failures `expected`.
bool RecordMatches(const std::vector<Failure>& expected, const std::vector<std::string>& recorded);

class PatchFolder {
 public:
  // Sets up the case in `folder` (an empty folder that the caller removes):
  // the install folder, the settings, the patch.
  PatchFolder(const PatchCase& patchCase, const std::string& folder);
  ~PatchFolder();
  PatchFolder(const PatchFolder&) = delete;
  PatchFolder& operator=(const PatchFolder&) = delete;

  // What could not be set up ("" when all is there), one line each.
  const std::string& problems() const { return problems_; }
  // The patch's path and the environment and working folder to run it with.
  const std::string& patch() const { return patch_; }
  // The install folder (the root for Install::kNone, kEmpty).
  const std::string& install() const { return install_; }
  vtest::Environment RunEnvironment() const;
  std::string RunFolder() const;

  // Runs the patch and waits for it and for what it started.
  vtest::ChildResult Run() const;
  // Whether the installed product is not at a folder of its own
  // (Install::kNone, kEmpty): its "install folder" is the root.
  bool AtTheRoot() const;

  // The install folder's files now, not those reached through the case's
  // links.
  Tree InstallTree() const;
  // The files below CASE/outside now.
  Tree OutsideTree() const;
  // The files of `names` at the root, and beside the install folder (in
  // its parent), those that are there.
  Tree AtRoot(const Tree& names) const;
  Tree BesideInstall(const Tree& names) const;
  // The programs started: each as its file name, then its arguments; all
  // must have run in the install folder (false otherwise).
  std::vector<std::vector<std::string>> Launched(size_t expected, bool* inInstallFolder) const;
  // The values under "Software\Tarnlink\Patch" as "TYPE text" (REG_SZ,
  // REG_MULTI_SZ with its strings joined by "\0", REG_DWORD as 0x hex), but
  // for the record of failures.
  std::map<std::string, std::string> PatchSettings() const;
  // The record of failures ("FailedLines"), its elements; none when the
  // value is not there or not a string list.
  std::optional<std::vector<std::string>> FailedLines() const;
  // What the five values must be for this case.
  std::map<std::string, std::string> ExpectedSettings() const;

 private:
  void WriteProductSettings() const;
  std::map<std::string, std::string> AllPatchSettings() const;

  PatchCase case_;
  std::string folder_;
  std::string install_;
  std::string records_;
  std::string patch_;
  std::string problems_;
};

// Whether the tests run against the system's Windows (under Wine).
bool OnWindows();

}  // namespace patchtest
