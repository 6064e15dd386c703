// The walk from the output folder to each file's folder without following
// a link; see output_folder.h.
#include "output_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "commands.h"
#include "folder_names.h"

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

// The name in `folder` that `name` stands for when case is not regarded:
// `name` itself when an entry has it exactly (or none matches), else the
// entry the platform layer takes for it (the first equal to it without
// regard to ASCII case, in byte order), found from the folder's names that
// the layer keeps rather than by reading the folder for each file.
std::string EntryWithoutRegardToCase(int folder, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return name;
  const std::string found =
      vposix::FolderEntryIgnoringCase("/proc/self/fd/" + std::to_string(folder), name);
  return found.empty() ? name : found;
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
  std::filesystem::create_directories(path, code);
  output.folder = FolderDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!output.folder.valid()) {
    error = "cannot create " + Printable(path) + ": " + Reason(errno);
    return false;
  }
  char* real = realpath(path.c_str(), nullptr);
  output.realLength = real != nullptr ? strlen(real) : path.size();
  free(real);
  return true;
}

std::string PathLengthProblem(const OutputFolder& output, const std::vector<std::string>& parts) {
  size_t length = output.realLength;
  for (const std::string& part : parts) {
    if (part.size() > NAME_MAX) {
      return "a part of the name is longer than " + std::to_string(NAME_MAX) +
             " bytes, the most Linux takes; not extracted";
    }
    length += 1 + part.size();
  }
  if (length >= PATH_MAX) {
    return "its path would be " + std::to_string(length) + " bytes long, more than the " +
           std::to_string(PATH_MAX - 1) + " Linux takes; not extracted";
  }
  return "";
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

namespace {

bool SameFolder(const struct stat& info, const MadeFolder& made) {
  return S_ISDIR(info.st_mode) && info.st_dev == made.device && info.st_ino == made.inode;
}

}  // namespace

bool OpenFolderOf(const OutputFolder& output, const std::vector<std::string>& parts,
                  FolderDescriptor& folder, std::vector<MadeFolder>& made, std::string& error) {
  made.clear();
  int current = output.folder.get();
  FolderDescriptor held;  // the folder reached so far, once below the output folder
  // On a failure: the folders made so far go again (`held` is the deepest).
  auto fail = [&](const std::string& why) {
    error = why;
    RemoveMadeFolders(held, parts, made);
    made.clear();
    return false;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    int next = openat(current, name, kFolderFlags);
    bool madeHere = false;
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(current, name, 0777) == 0) {
        madeHere = true;
      } else if (errno != EEXIST) {
        return fail("cannot create " + ShownPath(output, parts, i + 1) + ": " + Reason(errno));
      }
      next = openat(current, name, kFolderFlags);
    }
    if (next < 0) return fail(Obstacle(current, parts[i], errno, ShownPath(output, parts, i + 1)));
    held = FolderDescriptor(next);
    current = next;
    struct stat info;
    if (madeHere && fstat(next, &info) == 0) made.push_back(MadeFolder{i, info.st_dev, info.st_ino});
  }
  struct stat info;
  // The file is written through the platform layer, which takes names
  // without regard to ASCII case, as Windows does: what it would replace is
  // the entry of that name in any case, so that entry is the one checked.
  const std::string leaf = EntryWithoutRegardToCase(current, parts.back());
  if (fstatat(current, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string shown = ShownPath(output, parts, parts.size());
    if (S_ISLNK(info.st_mode)) return fail("the path meets a link at " + shown + "; not extracted");
    if (S_ISDIR(info.st_mode)) return fail(shown + " is a folder; not extracted");
    if (!S_ISREG(info.st_mode)) return fail(shown + " is not a regular file; not extracted");
  }
  folder = held.valid() ? std::move(held) : FolderDescriptor(fcntl(current, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) {
    error = "cannot open " + ShownPath(output, parts, parts.size() - 1) + ": " + Reason(errno);
    return false;
  }
  return true;
}

void RemoveMadeFolders(const FolderDescriptor& folder, const std::vector<std::string>& parts,
                       const std::vector<MadeFolder>& made) {
  if (made.empty() || !folder.valid()) return;
  FolderDescriptor current(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  // Deepest first: each is taken out of its parent, reached by "..", once
  // both the folder held and the entry in the parent are the one made.
  for (size_t i = made.size(); i-- > 0 && current.valid();) {
    const MadeFolder& each = made[i];
    struct stat info;
    if (fstat(current.get(), &info) != 0 || !SameFolder(info, each)) return;
    FolderDescriptor parent(openat(current.get(), "..", kFolderFlags));
    const char* name = parts[each.part].c_str();
    if (!parent.valid() || fstatat(parent.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFolder(info, each) || unlinkat(parent.get(), name, AT_REMOVEDIR) != 0) {
      return;
    }
    // The next one made must be this folder's parent, or the walk ends.
    if (i > 0 && made[i - 1].part + 1 != each.part) return;
    current = std::move(parent);
  }
}

std::string PathInFolder(const FolderDescriptor& folder, const std::string& name) {
  // Descriptor 7 and the name a.txt give \proc\self\fd\7\a.txt.
  return "\\proc\\self\\fd\\" + std::to_string(folder.get()) + "\\" + name;
}
