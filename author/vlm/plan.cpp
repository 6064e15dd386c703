// The dry run: the runner's reading of the list and its decision on each
// line (the command table), with each action's effects recorded and
// simulated instead of carried out.
#include "plan.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_table.h"
#include "delta/delta_format.h"
#include "delta_encode.h"
#include "file/temporary_name.h"
#include "name_rules.h"

namespace vplan {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The key of a path in the plan's record of changes: its text as the
// system reads it, without regard to case: '/' as '\\', "." and empty
// parts dropped, ".." taking the part before it away, the last part's
// trailing dots and blanks dropped. It begins with '\\' when the path does.
std::string Key(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string part = path.substr(at, end - at);
    for (char& c : part) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  if (!parts.empty()) parts.back().resize(vnames::KeptLength(parts.back().data(), parts.back().size()));
  std::string key = !path.empty() && IsSeparator(path[0]) ? "\\" : "";
  for (size_t i = 0; i < parts.size(); ++i) key += (i == 0 ? "" : "\\") + parts[i];
  return key;
}

// The key of the folder that holds the entry of `key`; "" for none.
std::string ParentKey(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash == 0 ? 1 : slash);
}

// What the plan's own lines left at a path.
enum class Entry { kGone, kFile, kFolder };

// The files and folders as the run so far has left them: the disk (seen
// through `local`), then what this plan's own lines deleted, wrote, made
// and removed.
struct Files {
  const LocalPath* local;
  std::map<std::string, Entry> changed;
  // Of the files written by extract and delta lines: the size and SHA-256
  // they then hold (a later delta line finds the version it names, or not).
  std::map<std::string, std::string> versions;

  std::string Local(const std::string& path) const { return *local ? (*local)(path) : path; }
  // The attributes of the entry at `path`: those of what a line left there
  // (a written file is a plain one), else the disk's.
  DWORD Attributes(const std::string& path) const {
    auto it = changed.find(Key(path));
    if (it != changed.end()) {
      switch (it->second) {
        case Entry::kFile: return FILE_ATTRIBUTE_ARCHIVE;
        case Entry::kFolder: return FILE_ATTRIBUTE_DIRECTORY;
        case Entry::kGone: return INVALID_FILE_ATTRIBUTES;
      }
    }
    return GetFileAttributesA(Local(path).c_str());
  }
  bool IsFile(const std::string& path) const {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  bool IsFolder(const std::string& path) const {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // Whether the folder at `path` holds nothing the runner's removal keeps:
  // no entry of the disk that the plan's lines left there (but a temporary
  // file an earlier run left, which the runner sweeps first), and nothing
  // they put there.
  bool IsEmptyFolder(const std::string& path) const {
    const std::string key = Key(path);
    for (const auto& [changedKey, entry] : changed) {
      if (entry != Entry::kGone && ParentKey(changedKey) == key) return false;
    }
    // A folder the plan made holds only what the plan put there.
    auto made = changed.find(key);
    if (made != changed.end() && made->second == Entry::kFolder) return true;
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstFileA((Local(path) + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
      const std::string name = data.cFileName;
      // What the runner's sweep (VFileSweepTemporaries) takes first.
      if (name == "." || name == ".." || IsSweptEntry(data.cFileName, data.dwFileAttributes)) continue;
      if (Attributes(path + "\\" + name) != INVALID_FILE_ATTRIBUTES) empty = false;
    } while (empty && FindNextFileA(find, &data));
    FindClose(find);
    return empty;
  }
};

std::string FolderOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  const size_t slash = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A version of a file as the plan follows it: its size and SHA-256.
std::string Version(uint32_t size, const uint8_t* digest) {
  return std::to_string(size) + ":" + std::string(reinterpret_cast<const char*>(digest), 32);
}

// Reads the archive file `name` whole, as the runner's extract does; its
// version goes to `version` when given (empty when no digest can be made).
bool ReadsWhole(HANDLE archive, const char* name, uint32_t* size, std::string* version = nullptr) {
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name, 0, &file)) return false;
  *size = VFileGetFileSize(file, nullptr);
  std::unique_ptr<uint8_t[]> data(new uint8_t[*size == 0 ? 1 : *size]);
  const bool read = VFileReadFile(file, data.get(), *size, nullptr, nullptr) != FALSE;
  VFileCloseFile(file);
  if (read && version != nullptr) {
    uint8_t digest[vdelta::kDigestBytes];
    *version = vdeltaenc::Digest(data.get(), *size, digest) ? Version(*size, digest) : "";
  }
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
  plan.files->changed[Key(target)] = Entry::kGone;
  plan.files->versions.erase(Key(target));
  return NO_ERROR;
}

// A write of `size` bytes to `target` (extract, shared), when `found`; the
// file then holds `version` (size and SHA-256; empty: not known).
uint32_t PlanWriteOf(PlanContext& plan, bool found, const char* missing, const char* target,
                     const std::string& version) {
  if (!found) {
    plan.step->reason = missing;
  } else if (!plan.files->IsFolder(FolderOf(target))) {
    plan.step->reason = "the target folder does not exist (extract makes none): nothing written";
  } else {
    plan.step->action = Action::kExtract;
    plan.step->exists = plan.files->IsFile(target);
    plan.files->changed[Key(target)] = Entry::kFile;
    // A later delta line of the same file finds this version.
    if (version.empty()) {
      plan.files->versions.erase(Key(target));
    } else {
      plan.files->versions[Key(target)] = version;
    }
  }
  return NO_ERROR;
}

uint32_t PlanWrite(void* context, const char* name, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  std::string version;
  const bool found = ReadsWhole(plan.archive, name, &plan.step->size, &version);
  return PlanWriteOf(plan, found, "the archive holds no readable file of this name: nothing written",
                     target, version);
}

// The runner's shared line (ExtractSharedToTarget): a write of the piece.
uint32_t PlanShared(void* context, const char* name, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  return PlanWriteOf(plan, VDeltaFindShared(plan.archive, name, &plan.step->size) != FALSE,
                     "the archive's shared entry holds no readable piece of this name: nothing "
                     "written",
                     target, std::string());
}

// The runner's delta line (ApplyDeltaToTarget): the delta entry compared
// with the file as the run so far leaves it: a file an earlier line of the
// plan deleted is missing, one it wrote is the version it wrote.
uint32_t PlanDelta(void* context, const char* name, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  Step& step = *plan.step;
  const std::string local = plan.files->Local(target);
  VDeltaInfo info{};
  if (!VDeltaInspect(plan.archive, name, local.c_str(), &info)) {
    step.reason = "the archive holds no readable delta of this name: fails (" +
                  std::string(GetLastError() == ERROR_FILE_NOT_FOUND ? "not there" : "damaged") + ")";
    return NO_ERROR;
  }
  const std::string key = Key(target);
  const auto changed = plan.files->changed.find(key);
  if (changed != plan.files->changed.end()) {
    const bool file = changed->second == Entry::kFile;
    info.installed = file ? VDELTA_INSTALLED_OTHER : VDELTA_INSTALLED_MISSING;
    const auto made = plan.files->versions.find(key);
    if (file && made != plan.files->versions.end()) {
      if (made->second == Version(info.targetSize, info.targetDigest)) {
        info.installed = VDELTA_INSTALLED_TARGET;
      } else if (made->second == Version(info.sourceSize, info.sourceDigest)) {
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
      step.reason = "the target folder does not exist (delta makes none): nothing written";
      return NO_ERROR;
    }
    plan.files->changed[key] = Entry::kFile;
    // A whole copy is the delta's target too (vlm diff writes it so).
    plan.files->versions[key] = Version(info.targetSize, info.targetDigest);
  }
  return NO_ERROR;
}

// The runner's MakeFolderTarget: one folder, in a parent that is there.
uint32_t PlanMakeFolder(void* context, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  if (plan.files->IsFolder(target)) {
    plan.step->action = Action::kMakeFolder;
    plan.step->exists = true;
  } else if (!plan.files->IsFolder(FolderOf(target))) {
    plan.step->reason =
        "the parent folder does not exist (a line makes one folder, its parent comes first): "
        "nothing made";
    plan.step->code = ERROR_PATH_NOT_FOUND;
  } else {
    plan.step->action = Action::kMakeFolder;
    plan.files->changed[Key(target)] = Entry::kFolder;
  }
  return NO_ERROR;
}

// The runner's RemoveFolderTarget: only an empty folder goes.
uint32_t PlanRemoveFolder(void* context, const char* target) {
  PlanContext& plan = *static_cast<PlanContext*>(context);
  if (!plan.files->IsFolder(target)) {
    plan.step->action = Action::kRemoveFolder;
  } else if (!plan.files->IsEmptyFolder(target)) {
    plan.step->reason =
        "not empty: refused (the runner removes only an empty folder; all it holds stays)";
    plan.step->code = ERROR_DIR_NOT_EMPTY;
  } else {
    plan.step->action = Action::kRemoveFolder;
    plan.step->exists = true;
    plan.files->changed[Key(target)] = Entry::kGone;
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
  if (decision.row->use != vpatch::TargetUse::kNoTarget) {
    return vpatch::CheckTarget(install.c_str(), local(decision.parsed.target).c_str(),
                               decision.row->use);
  }
  if (decision.row->command == vpatch::ListCommand::kExecute) {
    // The entry is the quoted program path, then the arguments.
    const std::string entry = decision.entry;
    const size_t close = entry.find('"', 1);
    if (!entry.empty() && entry[0] == '"' && close != std::string::npos) {
      return vpatch::CheckProgram(install.c_str(), local(entry.substr(1, close - 1)).c_str());
    }
  }
  return vpatch::LineDrop::kNone;
}

// Whether `drop` is a decision on what is at the target, which the plan's
// own earlier lines may have changed.
bool IsStateDrop(vpatch::LineDrop drop) {
  switch (drop) {
    case vpatch::LineDrop::kNone:
    case vpatch::LineDrop::kFolderThere:
    case vpatch::LineDrop::kReadOnlyThere:
    case vpatch::LineDrop::kFileThere:
    case vpatch::LineDrop::kFileNotFolder: return true;
    default: break;
  }
  return false;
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
  // What is at the target as the earlier lines left it, by the runner's
  // rule: the decision looked at the disk as it is now.
  if (decision.row != nullptr && decision.row->use != vpatch::TargetUse::kNoTarget &&
      decision.row->use != vpatch::TargetUse::kStart && IsStateDrop(decision.drop)) {
    decision.drop = vpatch::TargetStateDrop(decision.row->use, files.Attributes(step.target));
  }
  if (decision.drop != vpatch::LineDrop::kNone) {
    step.reason = vpatch::LineDropText(decision.drop);
    return;
  }
  PlanContext context = {archive, &files, queue, &step};
  decision.row->act(decision,
                    vpatch::ListEffects{&context, PlanRemove, PlanWrite, PlanQueue, PlanMakeFolder,
                                        PlanRemoveFolder, PlanDelta, PlanShared});
  if (step.action == Action::kDelete || step.action == Action::kExtract ||
      step.action == Action::kDelta || step.action == Action::kMakeFolder ||
      step.action == Action::kRemoveFolder) {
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
    // The runner's bound: a larger list is not read.
    plan.tooLarge = size > vpatch::kListMostBytes;
    std::unique_ptr<char[]> text(new char[size == 0 || plan.tooLarge ? 1 : size]);
    plan.hasList = !plan.tooLarge &&
                   (size == 0 || VFileReadFile(list, text.get(), size, nullptr, nullptr) != FALSE);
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
