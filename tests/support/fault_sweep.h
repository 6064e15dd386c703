// Fault sweeps: an operation run again and again under one injected fault
// each time, and what it left checked after every run. For each kind of
// call swept, call 1 fails, then call 2, and so on until a run completes
// without meeting its fault; then the same with "every call from N on
// fails" and, for ReadFile and WriteFile, with "call N comes short". So a
// test of "whatever call fails" fails every call there is, with no N picked
// by hand, and a change that adds a call is swept too.
//
//   vtest::SweepOptions options;
//   options.kinds = {{FaultCall::kWriteFile, ERROR_WRITE_FAULT}, ...};
//   const vtest::SweepReport report = vtest::SweepFaults(
//       options,
//       [&](const vtest::SweepFault& fault) {       // one run
//         ... set up ...
//         return vtest::RunUnderFault(fault, [&] { ... the operation ... });
//       },
//       [&](const vtest::SweepRun& run) { ... EXPECT the invariant ... });
//
// A run of a child program that takes its plan from its environment
// (TakePlanFromEnvironment) starts it with FaultEnvironment and learns from
// FaultReported whether the fault was met.
//
// Each check runs inside a SCOPED_TRACE naming the fault ("fail:WriteFile:3:29"),
// so a failed expectation says which run broke it. A kind whose fault is
// still met after options.maxRuns runs of one mode fails the test (a loop
// that retries a failing call for ever, or a bound set too low) and its
// sweep stops there.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "test_support.h"

namespace vtest {

enum class SweepMode {
  kFailNth,   // call n fails
  kFailFrom,  // call n and every later one fail
  kShortNth,  // call n moves at most `value` bytes and succeeds
  kStopAt,    // the process ends at call n, as a kill ends it (a child's
              // plan: FaultPlan::StopAt)
};

// The one fault of a run.
struct SweepFault {
  SweepMode mode;
  FaultCall call;
  uint32_t n;
  uint32_t value;  // the error code, or the byte limit of kShortNth

  // The fault as FaultPlan::Add takes it.
  std::string Rule() const;
  // Whether the call fails (else it comes short or the process stops).
  bool Fails() const { return mode == SweepMode::kFailNth || mode == SweepMode::kFailFrom; }
};

// A run done: its fault and whether the operation met it. The run that
// meets no fault closes its kind and mode; the operation then ran as it
// does with no fault at all.
struct SweepRun {
  SweepFault fault;
  bool met;
};

// A kind swept and the code its failed calls give. Calls skipFrom to
// skipTo (when skipFrom is not 0) are passed over in every mode: for a long
// run of calls that are all alike, such as the archive's header search
// through a program thousands of sectors long, whose first and last calls
// stand for the rest. The test says why where it sets them.
struct SweepKind {
  FaultCall call;
  uint32_t code;
  uint32_t skipFrom = 0;
  uint32_t skipTo = 0;
};

struct SweepOptions {
  std::vector<SweepKind> kinds;
  bool failNth = true;     // sweep kFailNth
  bool failFrom = true;    // sweep kFailFrom too
  bool shortCalls = true;  // sweep kShortNth for ReadFile and WriteFile
  bool stops = false;      // sweep kStopAt (a child's run only)
  uint32_t shortBytes = 1;
  uint32_t maxRuns = 200;  // per kind and mode
};

// The file calls, each with a code of its own, so that a check can tell
// whose code was reported: CreateFileA 5 (access denied), ReadFile 30 (read
// fault), WriteFile 29 (write fault), SetFilePointer 131 (negative seek),
// FlushFileBuffers 31 (device not functioning), MoveFileExA 32 (sharing
// violation), DeleteFileA 170 (resource in use).
std::vector<SweepKind> FileSweepKinds();

// How many runs a sweep made and how many of them met their fault, per kind.
struct SweepReport {
  uint32_t runs = 0;
  uint32_t met[static_cast<int>(FaultCall::kCount)] = {};
  uint32_t Met(FaultCall call) const { return met[static_cast<int>(call)]; }
};

// Runs `run` under each fault of the sweep and `check` after each run.
// `run` returns whether its fault was met.
SweepReport SweepFaults(const SweepOptions& options,
                        const std::function<bool(const SweepFault&)>& run,
                        const std::function<void(const SweepRun&)>& check);

// Runs `operation` in this process under a plan holding only `fault`;
// whether the fault was met.
bool RunUnderFault(const SweepFault& fault, const std::function<void()>& operation);

// The environment that hands a child program the fault, its plan reporting
// to the file `report` (which it removes first).
Environment FaultEnvironment(const SweepFault& fault, const std::string& report);
// Whether the child's plan reported a fault met in the file `report`.
bool FaultReported(const std::string& report);

}  // namespace vtest
