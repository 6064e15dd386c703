// The folder an extraction writes into, and the way from it to each file
// that never follows a link: every folder on the way is opened with openat
// and O_NOFOLLOW | O_DIRECTORY from the one before, so a link already in the
// output folder (to a folder or a file elsewhere) cannot take a write out
// of it, whatever is renamed meanwhile.
#pragma once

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
  FolderDescriptor folder;  // the folder itself
};

// Opens the output folder, making it and its parents when missing (the
// user's own path: links in it are followed). False with `error`.
bool OpenOutputFolder(const std::string& path, OutputFolder& output, std::string& error);

// The path of `parts` under the output folder, for messages.
std::string ShownPath(const OutputFolder& output, const std::vector<std::string>& parts,
                      size_t count);

// Opens the folder that is to hold the last of `parts` (the folders before
// it, made when missing) and checks that the last is not a link, a folder
// or anything but a regular file when it is there. On success `folder` is
// that folder; false with `error` (the path meets a link, not a folder,
// cannot be made).
bool OpenFolderOf(const OutputFolder& output, const std::vector<std::string>& parts,
                  FolderDescriptor& folder, std::string& error);

// The Windows-form path by which the platform layer reaches `name` in the
// open `folder` without walking any name again: the process's own link to
// the descriptor (/proc/self/fd/N), which leads to that very folder.
std::string PathInFolder(const FolderDescriptor& folder, const std::string& name);
