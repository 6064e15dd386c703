// vlm: builds, inspects, extracts, checks, signs and verifies archives.
#include "commands.h"

int main(int argc, char** argv) { return RunVlm(argc, argv); }
