// The command list on any bytes: the lines are carried out against a fixed
// archive and an install folder below a root folder of the fuzzer's own
// (VELLUM_ROOT, which rooted paths and ".." cannot leave). The install
// folder holds a link to a folder outside it and a link to a file there. A
// crash, a read or write outside a buffer, a launch queue that breaks its
// bounds, a failure record that breaks its layout, a temporary file left
// behind, the archive file gone, the file behind the links changed, or any
// file outside the install folder's tree from an input without ".." is a
// finding. Nothing queued is started.
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "driver.h"
#include "fuzz_files.h"
#include "list_archive.h"

namespace {

namespace fs = std::filesystem;

const char kInstall[] = "\\inst";

// Memory-backed where the system has it: every file the lines extract is
// flushed to its disk.
const fs::path& Root() {
  static const fs::path root = vfuzz::ProcessPath("fuzz_command_list", "");
  return root;
}

// The archive, opened once through the root.
HANDLE Archive() {
  static HANDLE archive = [] {
    fs::create_directories(Root());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Root(), ignored);
    });
    setenv("VELLUM_ROOT", Root().c_str(), 1);
    setenv("COMSPEC", "C:\\windows\\system32\\cmd.exe", 1);
    std::vector<vwriter::ArchiveFile> files;
    for (const auto& [name, content] : vfuzzlist::kFiles) {
      vwriter::ArchiveFile file;
      file.name = name;
      file.data.assign(content, content + std::char_traits<char>::length(content));
      files.push_back(file);
    }
    std::string error;
    if (!vwriter::WriteArchiveFile((Root() / "archive.vlm").string(), files, vwriter::WriterOptions(), error)) abort();
    HANDLE opened = nullptr;
    if (!VFileOpenArchive("\\archive.vlm", 0, 0, &opened)) abort();
    return opened;
  }();
  return archive;
}

void Write(const fs::path& path, const char* text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const char kVictimText[] = "outside the install folder";

// The install folder as each input finds it, with inst\\link leading to the
// folder outside and inst\\victim.dat to the file in it; everything else but
// the archive goes.
void ResetTree() {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
    if (entry.path().filename() == "archive.vlm") continue;
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& inner : fs::recursive_directory_iterator(entry.path(), ignored)) {
      fs::permissions(inner.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(entry.path(), ignored);
  }
  const fs::path install = Root() / "inst";
  Write(install / "old.dll", "old");
  Write(install / "data" / "new.dat", "old data");
  Write(install / "ro.dat", "old read-only");
  fs::permissions(install / "ro.dat", fs::perms::owner_read, fs::perm_options::replace);
  Write(Root() / "outside" / "victim.dat", kVictimText);
  fs::create_directory_symlink(Root() / "outside", install / "link");
  fs::create_symlink(Root() / "outside" / "victim.dat", install / "victim.dat");
}

// Entries one behind the other, each ended inside the queue, the position
// just behind the last.
void CheckQueue(const vpatch::LaunchQueue& queue) {
  if (queue.position >= vpatch::kLaunchQueueSize) abort();
  uint32_t at = 0;
  while (at < queue.position) {
    while (at < queue.position && queue.bytes[at] != '\0') ++at;
    if (at >= queue.position) abort();  // the last entry is not ended before the position
    ++at;
  }
  if (at != queue.position || queue.bytes[queue.position] != '\0') abort();
}

// Elements one behind the other within the kept bytes, each a line, a tab,
// a reason and a NUL, and as many as the record says it kept.
void CheckRecord(const vpatch::FailureRecord& record) {
  if (record.kept > record.count || record.length >= vpatch::kFailureRecordSize) abort();
  uint32_t elements = 0;
  uint32_t tabs = 0;
  for (uint32_t at = 0; at < record.length; ++at) {
    if (record.bytes[at] == '\t') ++tabs;
    if (record.bytes[at] != '\0') continue;
    if (tabs != 1) abort();
    tabs = 0;
    ++elements;
  }
  if (tabs != 0 || elements != record.kept || record.bytes[record.length] != '\0') abort();
}

// Whether the tree holds a temporary file of the safe replacement, a file
// outside the install folder (besides the archive and the planted victim),
// or a changed victim.
void CheckTree(bool dotDot) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Root())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0) abort();
    const fs::path relative = fs::relative(entry.path(), Root());
    if (dotDot || relative == "archive.vlm" || *relative.begin() == "inst") continue;
    if (relative != "outside" && relative != fs::path("outside") / "victim.dat") abort();
  }
  if (!fs::exists(Root() / "archive.vlm")) abort();
  std::ifstream victim(Root() / "outside" / "victim.dat", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  if (!dotDot && text != kVictimText) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HANDLE archive = Archive();
  ResetTree();
  vpatch::LaunchQueue queue;
  vpatch::ClearLaunchQueue(&queue);
  const std::string list(reinterpret_cast<const char*>(data), size);
  static vpatch::FailureRecord record;
  vpatch::ClearFailureRecord(&record);
  vpatch::RunCommandLines(archive, list.data(), static_cast<uint32_t>(size), kInstall, &queue, &record);
  CheckQueue(queue);
  CheckRecord(record);
  CheckTree(list.find("..") != std::string::npos);
  return 0;
}
