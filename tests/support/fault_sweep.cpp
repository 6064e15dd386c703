// Fault sweeps (fault_sweep.h): each kind, each mode, call 1, 2, ... until
// a run meets no fault.
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "vapi.h"

namespace vtest {
namespace {

// "The requested resource is in use." (ERROR_BUSY), which the POSIX layer
// does not name.
constexpr uint32_t kResourceBusy = 170;

// Short rules exist for these two kinds alone; FaultPlan::Add refuses them for the rest, so
// SweepFaults makes no short mode there.
bool Transfers(FaultCall call) {
  return call == FaultCall::kReadFile || call == FaultCall::kWriteFile;
}

// These words must match the ones FaultPlan::Add compares with, since Rule builds its text from
// them.
const char* ModeName(SweepMode mode) {
  switch (mode) {
    case SweepMode::kFailNth: return "fail";
    case SweepMode::kFailFrom: return "fail-from";
    case SweepMode::kShortNth: return "short";
    case SweepMode::kStopAt: return "stop";
  }
  return "?";
}

}  // namespace

std::string SweepFault::Rule() const {
  if (mode == SweepMode::kStopAt) {
    return std::string(ModeName(mode)) + ":" + FaultCallName(call) + ":" + std::to_string(n);
  }
  return std::string(ModeName(mode)) + ":" + FaultCallName(call) + ":" + std::to_string(n) + ":" +
         std::to_string(value);
}

// The codes all differ, so the error that comes out of the code under test shows which kind of
// call was refused.
std::vector<SweepKind> FileSweepKinds() {
  return {
      {FaultCall::kCreateFileA, ERROR_ACCESS_DENIED},
      {FaultCall::kReadFile, ERROR_READ_FAULT},
      {FaultCall::kWriteFile, ERROR_WRITE_FAULT},
      {FaultCall::kSetFilePointer, ERROR_NEGATIVE_SEEK},
      {FaultCall::kFlushFileBuffers, ERROR_GEN_FAILURE},
      {FaultCall::kMoveFileExA, ERROR_SHARING_VIOLATION},
      {FaultCall::kDeleteFileA, kResourceBusy},
  };
}

SweepReport SweepFaults(const SweepOptions& options,
                        const std::function<bool(const SweepFault&)>& run,
                        const std::function<void(const SweepRun&)>& check) {
  SweepReport report;
  for (const SweepKind& kind : options.kinds) {
    std::vector<SweepFault> modes;
    if (options.failNth) modes.push_back({SweepMode::kFailNth, kind.call, 0, kind.code});
    if (options.failFrom) modes.push_back({SweepMode::kFailFrom, kind.call, 0, kind.code});
    if (options.shortCalls && Transfers(kind.call)) {
      modes.push_back({SweepMode::kShortNth, kind.call, 0, options.shortBytes});
    }
    if (options.stops) modes.push_back({SweepMode::kStopAt, kind.call, 0, 0});
    for (SweepFault fault : modes) {
      bool met = true;
      // `met` starts true to get the first run. The run that meets no fault ends the loop, but it
      // is counted and checked like the others.
      for (uint32_t runs = 0, n = 1; met; ++n, ++runs) {
        // With skipFrom 3 and skipTo 5 the calls tried are 1, 2, 6, 7 and so on; `runs` does not
        // count the skipped ones.
        if (kind.skipFrom != 0 && n == kind.skipFrom && kind.skipTo >= n) n = kind.skipTo + 1;
        if (runs == options.maxRuns) {
          ADD_FAILURE() << "the sweep of " << ModeName(fault.mode) << ":"
                        << FaultCallName(fault.call) << " still met its fault after " << runs
                        << " runs: a call retried without end, or maxRuns is too low";
          // Leaves this mode only; the failure is not fatal and the sweep goes on with the next
          // mode.
          break;
        }
        fault.n = n;
        SCOPED_TRACE(fault.Rule());
        met = run(fault);
        ++report.runs;
        if (met) ++report.met[static_cast<int>(fault.call)];
        check(SweepRun{fault, met});
        if (testing::Test::HasFatalFailure()) return report;
      }
    }
  }
  return report;
}

bool RunUnderFault(const SweepFault& fault, const std::function<void()>& operation) {
  // The plan starts here, so the operation's first call of a kind is number 1. The operation must
  // not make a plan of its own, as a second live one aborts.
  FaultPlan plan;
  if (!plan.Add(fault.Rule())) {
    ADD_FAILURE() << "not a rule: " << fault.Rule();
    return false;
  }
  operation();
  return plan.Injected() > 0;
}

Environment FaultEnvironment(const SweepFault& fault, const std::string& report) {
  // Reports are appended, so a line left from an earlier run would make FaultReported say that
  // this fault was met.
  std::remove(report.c_str());
  return {{kFaultRulesVariable, fault.Rule()}, {kFaultReportVariable, report}};
}

bool FaultReported(const std::string& report) {
  std::ifstream lines(report);
  std::string line;
  // A child that met no fault never creates the file; reading then fails and the answer is false.
  return static_cast<bool>(std::getline(lines, line)) && !line.empty();
}

}  // namespace vtest
