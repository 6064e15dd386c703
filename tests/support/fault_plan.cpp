// The fault plan's rules and counters, shared by both platforms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fault_plan_internal.h"

namespace vtest {
namespace {

// Holds the state of the one plan in globals behind a mutex and decides for each hooked call
// whether it fails, comes short or ends the process. Rules arrive through the FaultPlan methods,
// directly or as text through Add, and AddRule checks and stores them. The platform's hooks call
// CountCall, which numbers the call and applies the first rule whose range covers it. A FaultPlan
// object has no data of its own: its constructor resets the globals and then starts routing, and
// its destructor stops routing first.
constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr int kKinds = static_cast<int>(FaultCall::kCount);

// FailNth with 2 gives the range 2..2, FailFrom with 2 gives 2..kForever. `stop` is looked at
// before `shorten`, and `value` is unused for a stop.
struct Rule {
  FaultCall call;
  uint32_t first;  // the calls first..last of the kind
  uint32_t last;
  bool shorten;    // else fail (or stop)
  bool stop;       // ends the process
  uint32_t value;  // the byte limit or the error code
};

// The one plan's state. The hooked calls may come from any thread.
std::mutex lock;
bool live = false;
std::vector<Rule> rules;
uint32_t calls[kKinds];
uint32_t injected = 0;
std::string reportPath;  // empty: no report

// Indexed by the value of FaultCall, so the order must be that of the enum, and a new kind needs
// its name here.
const char* const kNames[kKinds] = {
    "CreateFileA", "ReadFile",    "WriteFile",    "SetFilePointer",    "FlushFileBuffers",
    "MoveFileExA", "DeleteFileA", "VirtualAlloc", "VirtualAllocCommit",
    "RegCreateKeyExA", "RegSetValueExA", "RegFlushKey", "CreateDirectoryA", "RemoveDirectoryA",
};

[[noreturn]] void Mistake(const char* what) {
  std::fprintf(stderr, "fault plan: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void AddRule(const Rule& rule) {
  // CountCall uses number 0 for "not this rule's kind", so a rule starting at 0 would take calls
  // of other kinds.
  if (rule.first == 0) Mistake("calls are numbered from 1");
  if (rule.shorten && rule.call != FaultCall::kReadFile && rule.call != FaultCall::kWriteFile)
    Mistake("only ReadFile and WriteFile can come short");
  std::lock_guard<std::mutex> hold(lock);
  rules.push_back(rule);
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, hence the check for '-'. A number too large
  // for it comes back as its maximum and fails the range check; "12x" leaves `end` on the x.
  if (*end != '\0' || parsed > 0xFFFFFFFFull || text[0] == '-') return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Gives at least one part, even for empty text, so Add can read parts[0] unchecked. Two separators
// in a row give an empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Appends "KIND:N" to the report file. The C library's own file calls are
// none of the hooked ones, so this cannot count or fail a call itself.
void Report(FaultCall call, uint32_t n) {
  if (reportPath.empty()) return;
  // Opening and closing the file for each line gets the line out of the process before a stop
  // kills it. CountCall holds the mutex here, so this must not lock it again.
  if (std::FILE* file = std::fopen(reportPath.c_str(), "ab")) {
    std::fprintf(file, "%s:%u\n", kNames[static_cast<int>(call)], static_cast<unsigned>(n));
    std::fclose(file);
  }
}

}  // namespace

const char* FaultCallName(FaultCall call) {
  int index = static_cast<int>(call);
  return index >= 0 && index < kKinds ? kNames[index] : "?";
}

namespace fault {
Outcome CountCall(FaultCall call, FaultCall also, uint32_t requested) {
  std::lock_guard<std::mutex> hold(lock);
  Outcome outcome = {0, kNoByteLimit, false};
  if (!live) return outcome;
  // The third VirtualAlloc, if it is the second to commit, gets the numbers 3 and 2; a rule for
  // VirtualAllocCommit:2 then takes it by the second number.
  uint32_t number[2] = {++calls[static_cast<int>(call)], 0};
  if (also != FaultCall::kCount) number[1] = ++calls[static_cast<int>(also)];
  for (const Rule& rule : rules) {
    uint32_t n = rule.call == call ? number[0] : rule.call == also ? number[1] : 0;
    if (n < rule.first || n > rule.last) continue;
    bool met = true;
    if (rule.stop) {
      outcome.stop = true;
    } else if (rule.shorten) {
      outcome.byteLimit = rule.value;
      // A limit of 100 is met by a request for 101 bytes but not by one for 100, which moves in
      // full anyway.
      met = requested > rule.value;
    } else {
      outcome.error = rule.value;
    }
    if (met) {
      ++injected;
      Report(rule.call, n);
    }
    // One rule per call, the earliest added: a short rule that was not met still keeps later rules
    // from this call.
    break;
  }
  return outcome;
}
}  // namespace fault

FaultPlan::FaultPlan() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (live) Mistake("a second plan while one is live");
    live = true;
    rules.clear();
    std::memset(calls, 0, sizeof calls);
    injected = 0;
    reportPath.clear();
  }
  fault::RouteCalls();
}

FaultPlan::~FaultPlan() {
  // A call already on its way to CountCall may still arrive after this; it finds `live` false and
  // is left alone.
  fault::StopRouting();
  std::lock_guard<std::mutex> hold(lock);
  live = false;
  rules.clear();
  reportPath.clear();
}

void FaultPlan::ReportTo(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock);
  reportPath = path;
}

void FaultPlan::FailNth(FaultCall call, uint32_t n, uint32_t code) {
  AddRule(Rule{call, n, n, false, false, code});
}

void FaultPlan::FailFrom(FaultCall call, uint32_t n, uint32_t code) {
  AddRule(Rule{call, n, kForever, false, false, code});
}

void FaultPlan::ShortNth(FaultCall call, uint32_t n, uint32_t bytes) {
  AddRule(Rule{call, n, n, true, false, bytes});
}

void FaultPlan::StopAt(FaultCall call, uint32_t n) { AddRule(Rule{call, n, n, false, true, 0}); }

bool FaultPlan::Add(const std::string& text) {
  std::vector<std::string> parts = Split(text, ':');
  // A stop has no value: "stop:CALL:N".
  const bool stop = parts[0] == "stop";
  if (parts.size() != (stop ? 3u : 4u)) return false;
  int kind = 0;
  while (kind < kKinds && parts[1] != kNames[kind]) ++kind;
  uint32_t n = 0;
  uint32_t value = 0;
  // An N of 0 is refused here, and a short rule for another kind below, because AddRule would end
  // the program for them, while bad text should only give false.
  if (kind == kKinds || !ParseNumber(parts[2], &n) || n == 0 ||
      (!stop && !ParseNumber(parts[3], &value)))
    return false;
  FaultCall call = static_cast<FaultCall>(kind);
  if (stop) {
    StopAt(call, n);
  } else if (parts[0] == "fail") {
    FailNth(call, n, value);
  } else if (parts[0] == "fail-from") {
    FailFrom(call, n, value);
  } else if (parts[0] == "short" && (call == FaultCall::kReadFile || call == FaultCall::kWriteFile)) {
    ShortNth(call, n, value);
  } else {
    return false;
  }
  return true;
}

bool FaultPlan::AddAll(const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (!Add(text)) return false;
  return true;
}

bool TakePlanFromEnvironment(FaultPlan& plan) {
  if (const char* path = std::getenv(kFaultReportVariable)) {
    if (path[0] != '\0') plan.ReportTo(path);
  }
  const char* text = std::getenv(kFaultRulesVariable);
  // No rules is a valid plan that just counts.
  if (text == nullptr) return true;
  for (const std::string& rule : Split(text, ' ')) {
    if (!rule.empty() && !plan.Add(rule)) return false;
  }
  return true;
}

uint32_t FaultPlan::Calls(FaultCall call) const {
  std::lock_guard<std::mutex> hold(lock);
  int index = static_cast<int>(call);
  return index >= 0 && index < kKinds ? calls[index] : 0;
}

uint32_t FaultPlan::Injected() const {
  std::lock_guard<std::mutex> hold(lock);
  return injected;
}

}  // namespace vtest
