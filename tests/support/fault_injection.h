// Fault injection for tests: make the Nth call of a platform function fail
// with a chosen error code, or make a read or write move fewer bytes than
// asked and succeed (a file that ends early, a disk that is full). To fail
// every call of an operation in turn, see fault_sweep.h.
//
//   vtest::FaultPlan plan;                         // counting starts here
//   plan.FailNth(vtest::FaultCall::kReadFile, 2, ERROR_GEN_FAILURE);
//   plan.ShortNth(vtest::FaultCall::kWriteFile, 1, 100);
//   ... the code under test ...
//   EXPECT_EQ(2u, plan.Injected());                // both faults were met
//   // leaving the scope ends the plan: every call behaves normally again
//
// What is hooked: natively the calls of our POSIX layer (platform/posix/),
// which the library and the test itself call; on Windows the test program's
// own imports of those functions from kernel32 and advapi32, which is where
// the library linked into it calls them (the system's own libraries are not
// affected). So a plan changes what the library sees of the system, nothing else.
//
// A failed call does nothing but set the code as the last error and return
// its failure value (INVALID_HANDLE_VALUE, FALSE, INVALID_SET_FILE_POINTER
// or null; a ReadFile or WriteFile count becomes 0); a failed registry call
// returns the code. A shortened call moves at most the given number of bytes
// and succeeds; it counts as a fault injected only when the call asked for
// more than that.
//
// Counting is process-wide, not per thread: a call counts whichever thread
// makes it, so a plan also reaches reads that a worker thread makes for its
// caller, and on Windows the patched imports are process-wide anyway. The
// tests that use a plan run the library from one thread, so the numbers are
// deterministic. Calls are numbered from 1 for each kind separately, from the
// plan's start.
//
// At most one plan exists at a time; a second one, a short rule for a call
// that moves no bytes, or an N of 0 is a mistake of the test and ends the
// program with a message.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vtest {

enum class FaultCall {
  kCreateFileA,
  kReadFile,
  kWriteFile,
  kSetFilePointer,
  kFlushFileBuffers,
  kMoveFileExA,
  kDeleteFileA,
  kVirtualAlloc,        // every VirtualAlloc call
  kVirtualAllocCommit,  // the VirtualAlloc calls that commit (MEM_COMMIT),
                        // counted under kVirtualAlloc as well
  kRegCreateKeyExA,     // the registry's calls return their code and set
  kRegSetValueExA,      // no last error, failed or not
  kRegFlushKey,
  kCreateDirectoryA,
  kRemoveDirectoryA,
  kCount,
};

// The name of a kind as rules write it: the function's name without the
// leading 'k' ("ReadFile", "VirtualAllocCommit").
const char* FaultCallName(FaultCall call);

class FaultPlan {
 public:
  FaultPlan();
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // Call `n` of the kind fails with `code`.
  void FailNth(FaultCall call, uint32_t n, uint32_t code);
  // Call `n` and every later call of the kind fail with `code` (a disk that
  // stays full, memory that stays exhausted).
  void FailFrom(FaultCall call, uint32_t n, uint32_t code);
  // Call `n` of ReadFile or WriteFile moves at most `bytes` bytes.
  void ShortNth(FaultCall call, uint32_t n, uint32_t bytes);
  // Call `n` of the kind ends the process before it does anything, as a
  // kill does: natively the process raises SIGKILL, on Windows it
  // terminates itself with kStoppedExitCode. Nothing of the process runs
  // after it (no exit handling, no buffers written), only the fault's line
  // in the report file (ReportTo) is written first.
  void StopAt(FaultCall call, uint32_t n);

  // Adds the rule a text gives, for a child program that takes its plan from
  // its command line: "fail:CALL:N:CODE", "fail-from:CALL:N:CODE",
  // "short:CALL:N:BYTES" or "stop:CALL:N", with CALL a name of FaultCallName
  // and the numbers in decimal or 0x hexadecimal. False (nothing added) for any other text.
  bool Add(const std::string& rule);
  // Adds each rule; false when one of them is not a rule (the rules before
  // it stay added).
  bool AddAll(const std::vector<std::string>& rules);

  // From now on each fault injected appends a line (its rule's kind and the
  // call's number, "WriteFile:3") to the file at `path` at once, so that a
  // child process tells its parent which faults it met even when it ends in
  // the middle (the fatal report ends it).
  void ReportTo(const std::string& path);

  // Calls of the kind made since the plan started, failed ones included.
  uint32_t Calls(FaultCall call) const;
  // Faults injected so far: a test can tell that its rules were met (a
  // short rule that took a call asking no more than its limit is not one).
  uint32_t Injected() const;
};

// The exit code of a process that a stop rule ended: natively that of a
// process killed by SIGKILL (128 + 9), on Windows the code it terminates
// itself with.
constexpr int kStoppedExitCode = 137;

// The environment through which a parent hands a child program its rules
// (separated by blanks) and the file its plan reports to.
constexpr char kFaultRulesVariable[] = "VELLUM_FAULT_RULES";
constexpr char kFaultReportVariable[] = "VELLUM_FAULT_REPORT";

// In a child program: adds the rules of VELLUM_FAULT_RULES to the plan and
// reports to the file VELLUM_FAULT_REPORT names, where they are set; false
// when a word of the rules is not a rule.
bool TakePlanFromEnvironment(FaultPlan& plan);

}  // namespace vtest
