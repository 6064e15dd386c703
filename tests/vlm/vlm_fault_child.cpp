// vlm under a fault plan, for the fault sweeps of its commands: the rules
// come from VELLUM_FAULT_RULES and the faults met are reported to the file
// VELLUM_FAULT_REPORT names (fault_injection.h); the arguments are vlm's.
// A child of its own, since a failed read of an archive ends the process
// through the fatal report.
#include "commands.h"
#include "fault_injection.h"

int main(int argc, char** argv) {
  vtest::FaultPlan plan;
  if (!vtest::TakePlanFromEnvironment(plan)) return 2;
  return RunVlm(argc, argv);
}
