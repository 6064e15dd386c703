// A stand-in for the programs a patch starts (the updater, a setup program,
// a command interpreter): it records how it was started and ends with exit
// code 7. The record is a file of its own in the folder named by
// VELLUM_STANDIN_RECORDS, written under a temporary name and then renamed,
// so a reader never sees half of it (see StandinRecord). Without the
// setting it records nothing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "vapi.h"

int main(int argc, char** argv) {
  const char* folder = std::getenv("VELLUM_STANDIN_RECORDS");
  if (folder == nullptr || folder[0] == '\0') return 7;
  namespace fs = std::filesystem;
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, sizeof module);
  std::string program(module);
  program = program.substr(program.find_last_of("\\/") + 1);
  std::error_code ignored;
  const std::string name = std::to_string(GetCurrentProcessId());
  const fs::path temporary = fs::path(folder) / (name + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary);
    out << "program=" << program << '\n'
        << "folder=" << fs::current_path(ignored).string() << '\n'
        << "start=" << vtest::OwnStartTime() << '\n';
    for (int i = 1; i < argc; ++i) out << "argument=" << argv[i] << '\n';
  }
  fs::rename(temporary, fs::path(folder) / (name + ".rec"), ignored);
  return 7;
}
