// The walk from the output folder to each file's folder without following
// a link; see output_folder.h.
#include "output_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "commands.h"

namespace {

// Reaches each file's folder one step at a time, opening every name relative to the descriptor of
// the folder before it, and hands the result on as a descriptor. OpenOutputFolder has to succeed
// first, because OpenFolderOf starts from the descriptor it stores. PathInFolder then turns the
// folder found into a path that holds only while that descriptor stays open. Failures come back as
// false with a message, in which ShownPath names the place reached.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Reason(int error) { return strerror(error); }

// What stands in the way at `name` in `folder`, after an open of it failed
// with `error`.
std::string Obstacle(int folder, const std::string& name, int error, const std::string& shown) {
  struct stat info;
  // Looks at the entry itself, not at what a link leads to. The open's error comes in as a
  // parameter because this call may overwrite errno.
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return "the path meets a link at " + shown + "; not extracted";
    if (!S_ISDIR(info.st_mode)) return shown + " is not a folder; not extracted";
  }
  return "cannot open " + shown + ": " + Reason(error);
}

}  // namespace

FolderDescriptor::~FolderDescriptor() {
  if (descriptor_ >= 0) close(descriptor_);
}

// Leaves -1 in the source, so its destructor does not close the descriptor that this object now
// owns.
FolderDescriptor::FolderDescriptor(FolderDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

bool OpenOutputFolder(const std::string& path, OutputFolder& output, std::string& error) {
  output.path = path;
  std::error_code code;
  // The result in `code` is not looked at: the open below decides, and its errno goes into the
  // message.
  std::filesystem::create_directories(path, code);
  output.folder = FolderDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!output.folder.valid()) {
    error = "cannot create " + Printable(path) + ": " + Reason(errno);
    return false;
  }
  return true;
}

std::string ShownPath(const OutputFolder& output, const std::vector<std::string>& parts,
                      size_t count) {
  std::string shown = output.path;
  // Takes the first `count` parts at most: "out" with parts a, b and count 1 gives "out/a".
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (!shown.empty() && shown.back() != '/') shown += '/';
    shown += parts[i];
  }
  return Printable(shown);
}

bool OpenFolderOf(const OutputFolder& output, const std::vector<std::string>& parts,
                  FolderDescriptor& folder, std::string& error) {
  int current = output.folder.get();
  FolderDescriptor held;  // the folder reached so far, once below the output folder
  // Stops before the last part, which is the file's own name. `parts` must not be empty, as back()
  // is taken below; with one part the loop does not run and the file goes straight into the output
  // folder.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    int next = openat(current, name, kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST is accepted because another process may have made the name since the failed open;
      // the second open then finds out whether it is a real folder.
      if (mkdirat(current, name, 0777) != 0 && errno != EEXIST) {
        error = "cannot create " + ShownPath(output, parts, i + 1) + ": " + Reason(errno);
        return false;
      }
      next = openat(current, name, kFolderFlags);
    }
    if (next < 0) {
      error = Obstacle(current, parts[i], errno, ShownPath(output, parts, i + 1));
      return false;
    }
    // Closes the previous folder, which is no longer needed once `next` is open. `current` is only
    // a borrowed number; `held` or the output folder owns it.
    held = FolderDescriptor(next);
    current = next;
  }
  struct stat info;
  const std::string& leaf = parts.back();
  // A name that is not there yet makes this call fail and passes, since the file is still to be
  // written.
  if (fstatat(current, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string shown = ShownPath(output, parts, parts.size());
    if (S_ISLNK(info.st_mode)) {
      error = "the path meets a link at " + shown + "; not extracted";
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      error = shown + " is a folder; not extracted";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = shown + " is not a regular file; not extracted";
      return false;
    }
  }
  // With no folder below the output folder, a duplicate is handed out, so that closing `folder`
  // leaves the output folder's own descriptor open for the next file.
  folder = held.valid() ? std::move(held) : FolderDescriptor(fcntl(current, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) {
    error = "cannot open " + ShownPath(output, parts, parts.size() - 1) + ": " + Reason(errno);
    return false;
  }
  return true;
}

std::string PathInFolder(const FolderDescriptor& folder, const std::string& name) {
  // Descriptor 7 and the name a.txt give \proc\self\fd\7\a.txt.
  return "\\proc\\self\\fd\\" + std::to_string(folder.get()) + "\\" + name;
}
