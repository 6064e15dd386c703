// A process of its own for the settings tests: writes or checks a run of
// values, or probes the registry, so that tests can run several at once or
// give one a settings database of its own.
//   write KEY PREFIX COUNT [GATE]
//                            VRegSaveValue(KEY, PREFIX<i>, second root) = i;
//                            with GATE, first leaves the file GATE.PREFIX and
//                            waits until the file GATE exists
//   check KEY PREFIX COUNT   every PREFIX<i> reads back as i
//   probe                    prints the result of each kind of call
//   empty-args               calls every operation with an empty key
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vapi.h"

namespace {
// Says that this child is ready and waits, at most a minute, for the test to
// let every child go at once.
bool PassGate(const std::string& gate, const std::string& prefix) {
  std::ofstream(gate + "." + prefix) << "ready";
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(gate)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

int WriteOrCheck(bool write, const char* key, const std::string& prefix, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    uint32_t value = 0xFFFFFFFFu;
    bool ok = write ? VRegSaveValue(key, name.c_str(), VREG_SECOND_ROOT, i) != 0
                    : VRegLoadValue(key, name.c_str(), VREG_SECOND_ROOT, &value) != 0 && value == i;
    if (!ok) {
      std::printf("%s %s failed: value %u, error %lu\n", write ? "write" : "check", name.c_str(),
                  value, static_cast<unsigned long>(GetLastError()));
      return 1;
    }
  }
  return 0;
}

int Probe() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Probe", 0, nullptr, 0, KEY_WRITE,
                                 nullptr, &key, &disposition);
  if (created == ERROR_SUCCESS) RegCloseKey(key);
  LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
  if (opened == ERROR_SUCCESS) RegCloseKey(key);
  uint32_t value = 0;
  BOOL saved = VRegSaveValue("Probe", "Value", 0, 1);
  BOOL loaded = VRegLoadValue("Probe", "Value", 0, &value);
  std::printf("create=%ld open=%ld save=%d load=%d\n", static_cast<long>(created),
              static_cast<long>(opened), saved, loaded);
  return 0;
}

int EmptyArguments() {
  uint32_t value = 0;
  char text[8];
  BOOL results[] = {VRegSaveValue("", "Name", 0, 1), VRegSaveString("", "Name", 0, "x"),
                    VRegSaveData("", "Name", 0, "x", 1), VRegLoadValue("", "Name", 0, &value),
                    VRegLoadString("", "Name", 0, text, sizeof text)};
  for (BOOL result : results) std::printf("%d/%lu ", result, static_cast<unsigned long>(GetLastError()));
  std::printf("\n");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 6 && !PassGate(argv[5], argv[3])) {
    std::printf("the gate %s stayed closed\n", argv[5]);
    return 3;
  }
  if ((command == "write" && (argc == 5 || argc == 6)) || (command == "check" && argc == 5))
    return WriteOrCheck(command == "write", argv[2], argv[3],
                        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  if (command == "probe") return Probe();
  if (command == "empty-args") return EmptyArguments();
  std::fprintf(stderr, "usage: settings_child write KEY PREFIX COUNT [GATE] | check KEY PREFIX COUNT | probe | empty-args\n");
  return 2;
}
