// The dry run: the runner's reading of the list, with each command's effect
// described instead of carried out.
#include "plan.h"

#include <map>
#include <memory>

#include "driver.h"

namespace vplan {
namespace {

// Reads Prepatch.lst from the archive and works out what each line would do, without writing or
// deleting any file. PlanCommandList passes the lines to PlanLine in list order, which matters
// because they share one record of changed files and one launch queue: a later line sees what
// earlier ones did. Paths are folded to upper case and backslashes to serve as keys in that
// record. When the lines are done, the queue is closed and split into the programs to start.
std::string Folded(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return folded;
}

// The files as the run so far has left them: the disk, then what this
// plan's own lines deleted (false) and wrote (true).
struct Files {
  // Keyed by the folded path, so a/b.txt and A\B.TXT are one entry, and the latest line to touch a
  // file decides its value.
  std::map<std::string, bool> changed;

  bool IsFile(const std::string& path) const {
    // The plan's own changes go before the disk, which still shows the state from before the run.
    auto it = changed.find(Folded(path));
    if (it != changed.end()) return it->second;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  // Asks the disk alone, since no line of the plan makes or removes a folder.
  static bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
    // test a missing path would pass for a folder.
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
  // An empty file still gets one byte, so the read is given a real buffer.
  std::unique_ptr<uint8_t[]> data(new uint8_t[*size == 0 ? 1 : *size]);
  const bool read = VFileReadFile(file, data.get(), *size, nullptr, nullptr) != FALSE;
  VFileCloseFile(file);
  return read;
}

void Queue(vpatch::LaunchQueue* queue, const char* entry, Step& step) {
  if (vpatch::AppendToLaunchQueue(queue, entry)) {
    step.action = Action::kQueue;
    step.entry = entry;
  } else {
    step.reason = "the entry does not fit the launch queue (1024 bytes): dropped";
  }
}

// Fills in `step` for one line. A line that would take effect sets an action; one that is ignored
// or dropped gets a reason instead. Only deletes and extracts change `files`, and only program and
// interpreter lines add to the queue.
void PlanLine(HANDLE archive, const char* installDirectory, Files& files,
              vpatch::LaunchQueue* queue, Step& step) {
  vpatch::ListLine parsed;
  vpatch::ParseListLine(step.line.c_str(), installDirectory, &parsed);
  step.name = parsed.argument;
  step.target = parsed.target;
  char entry[vpatch::kLaunchQueueSize];
  switch (parsed.command) {
    case vpatch::ListCommand::kNone:
      step.reason = "no command word: ignored";
      return;
    case vpatch::ListCommand::kDelete:
      if (!parsed.targetFits) {
        step.reason = "the target path does not fit a path (259 characters): dropped";
        return;
      }
      step.action = Action::kDelete;
      // Has to be read before the next line records the delete, or the file would always seem to
      // be missing.
      step.exists = files.IsFile(step.target);
      files.changed[Folded(step.target)] = false;
      return;
    case vpatch::ListCommand::kExtract:
      if (!parsed.targetFits) {
        // The archive file is read before the folder is checked, so step.size is filled in even
        // when the target folder turns out to be missing.
        step.reason = "the target path does not fit a path (259 characters): dropped";
      } else if (!ReadsWhole(archive, parsed.argument, &step.size)) {
        step.reason = "the archive holds no readable file of this name: nothing written";
      } else if (!Files::IsFolder(FolderOf(step.target))) {
        step.reason = "the target folder does not exist (the runner creates none): nothing written";
      } else {
        step.action = Action::kExtract;
        // Tells whether the extract replaces a file, so it too is read before the change is
        // recorded. After an earlier delete of the same path it is false, even though the disk
        // still has the file.
        step.exists = files.IsFile(step.target);
        files.changed[Folded(step.target)] = true;
      }
      return;
    case vpatch::ListCommand::kExecute:
      if (vpatch::ProgramEntry(installDirectory, parsed.argument, entry, sizeof entry)) {
        Queue(queue, entry, step);
      } else {
        step.reason = "the program's path does not fit a path (259 characters): dropped";
      }
      return;
    case vpatch::ListCommand::kDoscmd:
      if (vpatch::InterpreterEntry(parsed.argument, entry, sizeof entry)) {
        Queue(queue, entry, step);
      } else {
        step.reason = "COMSPEC is not set (or too long), or the entry is too long: dropped";
      }
      return;
  }
}

}  // namespace

Plan PlanCommandList(HANDLE archive, const std::string& installDirectory) {
  Plan plan;
  vpatch::LaunchQueue queue;
  vpatch::ClearLaunchQueue(&queue);
  HANDLE list = nullptr;
  if (VFileOpenFile(archive, "Prepatch.lst", 0, &list)) {
    const uint32_t size = VFileGetFileSize(list, nullptr);
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    // An empty list counts as present without a read; a list that cannot be read does not, and the
    // loop below is skipped.
    plan.hasList = size == 0 || VFileReadFile(list, text.get(), size, nullptr, nullptr) != FALSE;
    VFileCloseFile(list);
    Files files;
    uint32_t position = 0;
    // ReadListLine moves `position` on, which is what ends the loop.
    while (plan.hasList && position < size) {
      char line[vpatch::kLineLength + 1];
      vpatch::ReadListLine(text.get(), size, &position, line);
      Step step;
      // Counts from 1. Ignored and dropped lines are stored as steps too, so the numbers follow
      // the lines as read.
      step.number = static_cast<uint32_t>(plan.steps.size() + 1);
      step.line = line;
      PlanLine(archive, installDirectory.c_str(), files, &queue, step);
      plan.steps.push_back(step);
    }
  }
  // Runs when no line queued anything, also when there is no list at all, and must come before the
  // queue is closed.
  if (queue.position == 0) vpatch::AppendDefaultEntry(&queue, installDirectory.c_str());
  vpatch::CloseLaunchQueue(&queue);
  // Entries lie one after another, each ended by a zero byte, and an empty entry ends the queue:
  // "a", zero, "bc", zero, zero gives the starts "a" and "bc".
  for (const char* entry = queue.bytes; *entry != '\0'; entry += VStrLen(entry) + 1) {
    plan.starts.push_back(entry);
  }
  return plan;
}

}  // namespace vplan
