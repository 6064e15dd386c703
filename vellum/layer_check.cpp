// The entry of a layer check program (vellum/CMakeLists.txt): linked, never
// run. That it links shows one subsystem needs nothing from those above it.
int main() { return 0; }
