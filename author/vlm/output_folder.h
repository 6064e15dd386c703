// The folder an extraction writes into, and the way from it to each file
// that never follows a link: every folder on the way is opened with openat
// and O_NOFOLLOW | O_DIRECTORY from the one before, so a link already in the
// output folder (to a folder or a file elsewhere) cannot take a write out
// of it, whatever is renamed meanwhile.
//
// Paths may be as long as Linux takes them: each part up to NAME_MAX (255)
// bytes, the whole path below the output folder, from the root, up to
// PATH_MAX - 1 (4095). The folders made for a file that then fails are
// removed again when they are empty (RemoveMadeFolders).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// An open folder descriptor, closed with the object.
class FolderDescriptor {
 public:
  FolderDescriptor() = default;
  explicit FolderDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FolderDescriptor();
  FolderDescriptor(FolderDescriptor&& other) noexcept;
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

struct OutputFolder {
  std::string path;         // as the user gave it, for messages
  size_t realLength = 0;    // of its path from the root, links resolved
  FolderDescriptor folder;  // the folder itself
};

// A folder made on the way to one file: its place in the file's parts and
// its identity, so that only that very folder is ever removed.
struct MadeFolder {
  size_t part;
  dev_t device;
  ino_t inode;
};

// Opens the output folder, making it and its parents when missing (the
// user's own path: links in it are followed). False with `error`.
bool OpenOutputFolder(const std::string& path, OutputFolder& output, std::string& error);

// The path of `parts` under the output folder, for messages.
std::string ShownPath(const OutputFolder& output, const std::vector<std::string>& parts,
                      size_t count);

// "" when the file of `parts` fits what Linux takes (see above); else why
// not, in words that end with "; not extracted".
std::string PathLengthProblem(const OutputFolder& output, const std::vector<std::string>& parts);

// Opens the folder that is to hold the last of `parts` (the folders before
// it, made when missing) and checks that the last is not a link, a folder
// or anything but a regular file when it is there. On success `folder` is
// that folder and `made` lists the folders made for it, outermost first;
// false with `error` (the path meets a link, not a folder, cannot be made),
// the folders it made removed again.
bool OpenFolderOf(const OutputFolder& output, const std::vector<std::string>& parts,
                  FolderDescriptor& folder, std::vector<MadeFolder>& made, std::string& error);

// Removes the folders of `made` that are empty, from `folder` (the folder
// of parts[made.back().part], as OpenFolderOf gave it) up through their
// parents, stopping at the first one that is not empty or is no longer the
// folder made. A failure to remove one is not reported.
void RemoveMadeFolders(const FolderDescriptor& folder, const std::vector<std::string>& parts,
                       const std::vector<MadeFolder>& made);

// The Windows-form path by which the platform layer reaches `name` in the
// open `folder` without walking any name again: the process's own link to
// the descriptor (/proc/self/fd/N), which leads to that very folder.
std::string PathInFolder(const FolderDescriptor& folder, const std::string& name);
