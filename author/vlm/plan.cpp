// The dry run: the runner's reading of the list and its decision on each
// line (the command table), with each action's effects recorded and
// simulated instead of carried out.
#include "plan.h"

#include <map>
#include <memory>

#include "command_table.h"
#include "delta/delta_format.h"
#include "name_rules.h"

namespace vplan {
namespace {

std::string Folded(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return folded;
}

// The files as the run so far has left them: the disk (seen through
// `local`), then what this plan's own lines deleted (false) and wrote (true).
struct Files {
  const LocalPath* local;
  std::map<std::string, bool> changed;
  // Of the files written by delta lines: the size and SHA-256 they then
  // hold (a later delta line finds the version it names, or not).
  std::map<std::string, std::string> versions;

  DWORD Attributes(const std::string& path) const {
    return GetFileAttributesA(*local ? (*local)(path).c_str() : path.c_str());
  }
  bool IsFile(const std::string& path) const {
    auto it = changed.find(Folded(path));
    if (it != changed.end()) return it->second;
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  bool IsFolder(const std::string& path) const {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reads the archive file `name` whole, as the runner's extract does.
bool ReadsWhole(HANDLE archive, const char* name, uint32_t* size) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name, 0, &file)) return false;
  *size = VFileGetFileSize(file, nullptr);
  std::unique_ptr<uint8_t[]> data(new uint8_t[*size == 0 ? 1 : *size]);
  const bool read = VFileReadFile(file, data.get(), *size, nullptr, nullptr) != FALSE;
  VFileCloseFile(file);
  return read;
}

// The effects of one line's action on the plan: what the step shows, and
// the files and the queue as the run would leave them.
struct PlanContext {
  HANDLE archive;
  Files* files;
  vpatch::LaunchQueue* queue;
  Step* step;
};

uint32_t PlanRemove(void* context, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  plan.step->action = Action::kDelete;
  plan.step->exists = plan.files->IsFile(target);
  plan.files->changed[Folded(target)] = false;
  plan.files->versions.erase(Folded(target));
  return NO_ERROR;
}

uint32_t PlanWrite(void* context, const char* name, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  if (!ReadsWhole(plan.archive, name, &plan.step->size)) {
    plan.step->reason = "the archive holds no readable file of this name: nothing written";
  } else if (!plan.files->IsFolder(FolderOf(target))) {
    plan.step->reason = "the target folder does not exist (the runner creates none): nothing written";
  } else {
    plan.step->action = Action::kExtract;
    plan.step->exists = plan.files->IsFile(target);
    plan.files->changed[Folded(target)] = true;
    plan.files->versions.erase(Folded(target));
  }
  return NO_ERROR;
}

// The runner's delta line (ApplyDeltaToTarget): the delta entry compared
// with the file as the run so far leaves it; a file an earlier line of the
// plan deleted or wrote is not the delta's source.
uint32_t PlanDelta(void* context, const char* name, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  Step& step = *plan.step;
  const std::string local = *plan.files->local ? (*plan.files->local)(target) : target;
  VDeltaInfo info{};
  if (!VDeltaInspect(plan.archive, name, local.c_str(), &info)) {
    step.reason = "the archive holds no readable delta of this name: fails (" +
                  std::string(GetLastError() == ERROR_FILE_NOT_FOUND ? "not there" : "damaged") + ")";
    return NO_ERROR;
  }
  auto version = [](uint32_t size, const uint8_t* digest) {
    return std::to_string(size) + ":" + std::string(reinterpret_cast<const char*>(digest), 32);
  };
  const std::string key = Folded(target);
  const auto changed = plan.files->changed.find(key);
  if (changed != plan.files->changed.end()) {
    info.installed = changed->second ? VDELTA_INSTALLED_OTHER : VDELTA_INSTALLED_MISSING;
    const auto made = plan.files->versions.find(key);
    if (changed->second && made != plan.files->versions.end()) {
      if (made->second == version(info.targetSize, info.targetDigest)) {
        info.installed = VDELTA_INSTALLED_TARGET;
      } else if (made->second == version(info.sourceSize, info.sourceDigest)) {
        info.installed = VDELTA_INSTALLED_SOURCE;
      }
    }
  }
  step.action = Action::kDelta;
  step.codec = info.codec;
  step.sourceSize = info.sourceSize;
  step.size = info.targetSize;
  step.exists = info.installed != VDELTA_INSTALLED_MISSING;
  const std::string whole = std::string(name) + vdelta::kFallbackSuffix;
  uint32_t copySize = 0;
  step.fallback = ReadsWhole(plan.archive, whole.c_str(), &copySize);
  switch (info.installed) {
    case VDELTA_INSTALLED_TARGET: step.delta = DeltaCase::kAlreadyNew; break;
    case VDELTA_INSTALLED_SOURCE: step.delta = DeltaCase::kWillApply; break;
    default:
      step.delta = DeltaCase::kSourceDiffers;
      if (step.fallback) step.size = copySize;
      break;
  }
  if (step.delta == DeltaCase::kWillApply ||
      (step.delta == DeltaCase::kSourceDiffers && step.fallback)) {
    if (!plan.files->IsFolder(FolderOf(target))) {
      step.action = Action::kNothing;
      step.reason = "the target folder does not exist (the runner creates none): nothing written";
      return NO_ERROR;
    }
    plan.files->changed[key] = true;
    // A whole copy is the delta's target too (vlm diff writes it so).
    plan.files->versions[key] = version(info.targetSize, info.targetDigest);
  }
  return NO_ERROR;
}

uint32_t PlanQueue(void* context, const char* entry) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  vpatch::AppendToLaunchQueue(plan.queue, entry);
  plan.step->action = Action::kQueue;
  plan.step->entry = entry;
  return NO_ERROR;
}

// The runner's check of what is in the target's way (CheckTarget), made
// where the files lie on this machine when `local` places them elsewhere
// (a Wine drive): the decision's own check looked at the runner's path,
// which names nothing here.
vpatch::LineDrop LocalCheck(const LocalPath& local, const char* installDirectory,
                            const vpatch::LineDecision& decision) {
  const std::string install = local(installDirectory);
  switch (decision.row->command) {
    case vpatch::ListCommand::kDelete:
    case vpatch::ListCommand::kExtract:
    case vpatch::ListCommand::kDelta:
      return vpatch::CheckTarget(install.c_str(), local(decision.parsed.target).c_str(),
                                 decision.row->command == vpatch::ListCommand::kDelete
                                     ? vpatch::TargetUse::kDelete
                                     : vpatch::TargetUse::kWrite);
    case vpatch::ListCommand::kExecute: {
      // The entry is the quoted program path, then the arguments.
      const std::string entry = decision.entry;
      const size_t close = entry.find('"', 1);
      if (entry.empty() || entry[0] != '"' || close == std::string::npos) break;
      return vpatch::CheckProgram(install.c_str(), local(entry.substr(1, close - 1)).c_str());
    }
    case vpatch::ListCommand::kDoscmd:
    case vpatch::ListCommand::kNone: break;
  }
  return vpatch::LineDrop::kNone;
}

void PlanLine(HANDLE archive, const char* installDirectory, Files& files,
              vpatch::LaunchQueue* queue, Step& step) {
  vpatch::LineDecision decision;
  vpatch::DecideLine(step.line.c_str(), installDirectory, queue, &decision);
  step.name = decision.parsed.argument;
  step.target = decision.parsed.target;
  if (decision.drop == vpatch::LineDrop::kNone && *files.local) {
    decision.drop = LocalCheck(*files.local, installDirectory, decision);
  }
  if (decision.drop != vpatch::LineDrop::kNone) {
    step.reason = vpatch::LineDropText(decision.drop);
    return;
  }
  PlanContext context = {archive, &files, queue, &step};
  decision.row->act(decision,
                    vpatch::ListEffects{&context, PlanRemove, PlanWrite, PlanQueue, PlanDelta});
  if (step.action == Action::kDelete || step.action == Action::kExtract ||
      step.action == Action::kDelta) {
    const vnames::PathVerdict verdict = vnames::PathRules(step.name.data(), step.name.size());
    if (verdict.rules != 0) {
      step.note = "\"" + step.name.substr(verdict.start, verdict.length) + "\" " +
                  vnames::RuleText(verdict.firstRules);
    }
  }
}

}  // namespace

Plan PlanCommandList(HANDLE archive, const std::string& installDirectory, const LocalPath& local) {
  Plan plan;
  vpatch::LaunchQueue queue;
  vpatch::ClearLaunchQueue(&queue);
  HANDLE list = nullptr;
  if (VFileOpenFile(archive, vpatch::kListName, 0, &list)) {
    const uint32_t size = VFileGetFileSize(list, nullptr);
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    plan.hasList = size == 0 || VFileReadFile(list, text.get(), size, nullptr, nullptr) != FALSE;
    VFileCloseFile(list);
    Files files{&local, {}};
    uint32_t position = 0;
    while (plan.hasList && position < size) {
      char line[vpatch::kLineLength + 1];
      vpatch::ReadListLine(text.get(), size, &position, line);
      Step step;
      step.number = static_cast<uint32_t>(plan.steps.size() + 1);
      step.line = line;
      PlanLine(archive, installDirectory.c_str(), files, &queue, step);
      plan.steps.push_back(step);
    }
  }
  if (queue.position == 0) vpatch::AppendDefaultEntry(&queue, installDirectory.c_str());
  vpatch::CloseLaunchQueue(&queue);
  for (const char* entry = queue.bytes; *entry != '\0'; entry += VStrLen(entry) + 1) {
    plan.starts.push_back(entry);
  }
  return plan;
}

}  // namespace vplan
