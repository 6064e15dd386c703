// A stand-in for the programs a patch starts (the updater, a setup program,
// a command interpreter): it records how it was started and ends with exit
// code 7. The record is a file of its own in the folder named by
// VELLUM_STANDIN_RECORDS, written under a temporary name and then renamed,
// so a reader never sees half of it (see StandinRecord). Without the
// setting it records nothing.
//
// Each record carries a sequence number: the first N for which the file
// "N.seq" could be made in the records folder (made with CREATE_NEW, so two
// stand-ins never take the same number). Start times have a coarse clock
// (10 ms natively), so programs started one after another may share one;
// the number orders them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "vapi.h"

namespace {

// The next free sequence number of `folder`, taken for this process; 0 when
// no number could be taken.
unsigned long TakeSequenceNumber(const std::string& folder) {
  for (unsigned long number = 1; number <= 100000; ++number) {
    const std::string claim = folder + "\\" + std::to_string(number) + ".seq";
    HANDLE file = CreateFileA(claim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return number;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return 0;
}

}  // namespace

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
  const unsigned long sequence = TakeSequenceNumber(folder);
  const fs::path temporary = fs::path(folder) / (name + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary);
    out << "program=" << program << '\n'
        << "folder=" << fs::current_path(ignored).string() << '\n'
        << "start=" << vtest::OwnStartTime() << '\n'
        << "sequence=" << sequence << '\n';
    for (int i = 1; i < argc; ++i) out << "argument=" << argv[i] << '\n';
  }
  fs::rename(temporary, fs::path(folder) / (name + ".rec"), ignored);
  return 7;
}
