// A child process for the memory manager's fault tests: the system refuses
// memory on a chosen VirtualAlloc call, and a failure to get memory must end
// the process through the fatal report.
//   mem_fault_child FIRST SIZE COUNT RULE...
// Initialises the manager with an allocation at another site, allocates
// FIRST bytes at the site "FaultSite" line 41 unless FIRST is "-", then
// starts a fault plan with the RULEs (fault_injection.h) and allocates SIZE
// bytes COUNT times at that site, printing "allocated I" after each. Prints
// "returned, injected N" when every allocation came back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "test_support.h"
#include "vapi.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: mem_fault_child FIRST SIZE COUNT RULE...\n");
    return 2;
  }
  vtest::ShowDebuggerOutput();
  VMemAlloc(8, "WarmSite", 1, 0);
  if (std::strcmp(argv[1], "-") != 0)
    VMemAlloc(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)), "FaultSite", 41, 0);
  const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  const unsigned long count = std::strtoul(argv[3], nullptr, 0);
  vtest::FaultPlan plan;
  if (!plan.AddAll(std::vector<std::string>(argv + 4, argv + argc))) {
    std::fprintf(stderr, "not a fault rule\n");
    return 2;
  }
  for (unsigned long i = 1; i <= count; ++i) {
    VMemAlloc(size, "FaultSite", 41, 0);
    std::printf("allocated %lu\n", i);
    std::fflush(stdout);
  }
  std::printf("returned, injected %u\n", plan.Injected());
  return 0;
}
