// Reading the records of the stand-in program (standin_program.cpp).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace vtest {

std::vector<StandinRecord> ReadStandinRecords(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<StandinRecord> records;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".rec") continue;
    StandinRecord record;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (key == "program") record.program = value;
      if (key == "folder") record.folder = value;
      if (key == "start") record.start = std::stoull(value);
      if (key == "sequence") record.sequence = std::stoull(value);
      if (key == "argument") record.arguments.push_back(value);
    }
    records.push_back(record);
  }
  // Start times have a coarse clock: programs started one after another
  // within one tick are told apart by their sequence numbers.
  std::sort(records.begin(), records.end(), [](const StandinRecord& a, const StandinRecord& b) {
    return a.start != b.start ? a.start < b.start : a.sequence < b.sequence;
  });
  return records;
}

std::vector<StandinRecord> WaitForStandinRecords(const std::string& folder, size_t count,
                                                 int settleMilliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<StandinRecord> records = ReadStandinRecords(folder);
  while (records.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    records = ReadStandinRecords(folder);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMilliseconds));
  // Read afresh after the settling time, so the result can hold more than count records. After a
  // timeout it can hold fewer, so the caller has to check the size.
  return ReadStandinRecords(folder);
}

}  // namespace vtest
