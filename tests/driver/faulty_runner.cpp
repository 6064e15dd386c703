// vpatch under a fault plan, for the end-to-end tests of failing writes,
// flushes and moves: the rules come from VELLUM_FAULT_RULES (separated by
// blanks, see fault_injection.h), since the runner takes nothing from its
// command line. Without rules it is the keyless vpatch.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "fault_injection.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> rules;
  if (const char* text = std::getenv("VELLUM_FAULT_RULES")) {
    std::istringstream words(text);
    for (std::string rule; words >> rule;) rules.push_back(rule);
  }
  vtest::FaultPlan plan;
  if (!plan.AddAll(rules)) return 2;
  return vpatch::PatchRun();
}
