// vpatch under a fault plan, for the end-to-end tests of failing writes,
// flushes and moves: the rules come from VELLUM_FAULT_RULES (separated by
// blanks, see fault_injection.h), since the runner takes nothing from its
// command line, and the faults met are reported to the file that
// VELLUM_FAULT_REPORT names. Without rules it is the keyless vpatch.
#include "driver.h"
#include "fault_injection.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  vtest::FaultPlan plan;
  if (!vtest::TakePlanFromEnvironment(plan)) return 2;
  return vpatch::PatchRun();
}
