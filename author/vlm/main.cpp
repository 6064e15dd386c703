// vlm: builds, inspects, extracts, checks, signs and verifies archives, and
// bundles them into patches.
#include "commands.h"

int main(int argc, char** argv) { return RunVlm(argc, argv); }
