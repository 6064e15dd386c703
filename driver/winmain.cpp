// vpatch's entry: a GUI program without a window, which takes nothing from
// its command line.
#include "driver.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return vpatch::PatchRun(); }
