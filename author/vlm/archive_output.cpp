// The input files read piece by piece, the archive streamed into the
// temporary file, and the signature made from that file.
#include "archive_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "archive_signer.h"
#include "commands.h"
#include "output_folder.h"

namespace {

// The input files, each opened when its turn comes and read exactly to its
// size: a file that has shrunk or grown since it was listed fails the
// archive rather than giving an entry that is not the file.
class DiskSource : public vwriter::FileSource {
 public:
  DiskSource(const std::vector<vwriter::ArchiveEntry>& entries,
             const std::vector<std::string>& paths, const std::string& prefixPath,
             uint64_t prefixSize, Progress& progress)
      : entries_(entries),
        paths_(paths),
        prefixPath_(prefixPath),
        prefixSize_(prefixSize),
        progress_(progress) {}
  ~DiskSource() override {
    if (descriptor_ >= 0) close(descriptor_);
  }

  // The prefix file, opened at its first piece, read exactly to the size it
  // had when it was listed, and closed after its last.
  bool ReadPrefix(uint8_t* into, size_t count, std::string& error) override {
    if (prefixDone_ == 0) {
      descriptor_ = open(prefixPath_.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor_ < 0) return PrefixFailed(std::string("cannot be read: ") + strerror(errno), error);
    }
    const ReadEnd end = ReadAll(into, count);
    if (end == ReadEnd::kFailed) return PrefixFailed(std::string("cannot be read: ") + strerror(errno), error);
    if (end == ReadEnd::kShort) return PrefixFailed("changed while it was read: it is shorter", error);
    prefixDone_ += count;
    if (prefixDone_ < prefixSize_) return true;
    const bool ends = AtEnd();
    close(descriptor_);
    descriptor_ = -1;
    return ends || PrefixFailed("changed while it was read: it is longer", error);
  }

  bool Open(size_t index, std::string& error) override {
    index_ = index;
    done_ = 0;
    descriptor_ = open(paths_[index].c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) return Failed(std::string("cannot be read: ") + strerror(errno), error);
    posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
  }

  bool Read(uint8_t* into, size_t count, std::string& error) override {
    size_t got = 0;
    const ReadEnd end = ReadAll(into, count, &got);
    if (end == ReadEnd::kFailed) return Failed(std::string("cannot be read: ") + strerror(errno), error);
    if (end == ReadEnd::kShort) {
      return Failed("changed while it was read: it ends after " + std::to_string(done_ + got) +
                        " of " + std::to_string(entries_[index_].size) + " bytes",
                    error);
    }
    done_ += count;
    progress_.Add(count);
    return true;
  }

  bool Close(std::string& error) override {
    const bool ends = AtEnd();
    const int readError = errno;
    close(descriptor_);
    descriptor_ = -1;
    if (ends) return true;
    if (readError != 0) return Failed(std::string("cannot be read: ") + strerror(readError), error);
    return Failed("changed while it was read: it holds more than the " +
                      std::to_string(entries_[index_].size) + " bytes it had",
                  error);
  }

  bool failed() const { return failed_; }

 private:
  enum class ReadEnd { kAll, kShort, kFailed };

  // Reads `count` bytes from the open descriptor; *got (when given) the
  // bytes that came.
  ReadEnd ReadAll(uint8_t* into, size_t count, size_t* got = nullptr) {
    size_t done = 0;
    ReadEnd end = ReadEnd::kAll;
    while (done < count) {
      const ssize_t part = read(descriptor_, into + done, count - done);
      if (part < 0 && errno == EINTR) continue;
      if (part <= 0) {
        end = part < 0 ? ReadEnd::kFailed : ReadEnd::kShort;
        break;
      }
      done += static_cast<size_t>(part);
    }
    if (got != nullptr) *got = done;
    return end;
  }

  // True when the open descriptor has no byte left; errno is 0 when it has
  // one, the read's code when the read failed.
  bool AtEnd() {
    uint8_t extra = 0;
    ssize_t part = 0;
    do {
      errno = 0;
      part = read(descriptor_, &extra, 1);
    } while (part < 0 && errno == EINTR);
    if (part > 0) errno = 0;
    return part == 0;
  }

  bool Failed(const std::string& why, std::string& error) {
    failed_ = true;
    error = Printable(paths_[index_]) + ": " + why;
    return false;
  }
  bool PrefixFailed(const std::string& why, std::string& error) {
    failed_ = true;
    error = Printable(prefixPath_) + ": " + why;
    return false;
  }

  const std::vector<vwriter::ArchiveEntry>& entries_;
  const std::vector<std::string>& paths_;
  const std::string& prefixPath_;
  uint64_t prefixSize_ = 0;
  uint64_t prefixDone_ = 0;
  Progress& progress_;
  size_t index_ = 0;
  uint64_t done_ = 0;
  int descriptor_ = -1;
  bool failed_ = false;
};

struct Output {
  const std::vector<vwriter::ArchiveEntry>& entries;
  const std::vector<std::string>& paths;
  const std::string& prefixPath;
  const vwriter::WriterOptions& options;
  const EVP_PKEY* key;
  Progress& progress;
  std::string shown;  // the archive, for messages
  std::string error;  // why the writer stopped, when it was not a call on the file
};

// The signature of the archive in `sink`, its entry still zeros, into the
// entry: the digest from the bytes read back, a piece at a time.
bool Sign(vwriter::HandleSink& sink, const vwriter::ArchivePlace& place, const EVP_PKEY* key,
          std::string& error) {
  std::unique_ptr<uint8_t[]> piece(new uint8_t[vwriter::HandleSink::kBufferBytes]);
  vsign::DigestRun run;
  for (uint64_t done = 0; done < place.archiveSize;) {
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(place.archiveSize - done, vwriter::HandleSink::kBufferBytes));
    if (!sink.ReadBack(place.archiveStart + done, piece.get(), count)) return false;
    run.Add(piece.get(), count);
    done += count;
  }
  uint8_t digest[vsign::kDigestBytes];
  run.Finish(digest);
  std::vector<uint8_t> entry;
  if (!vsign::SignatureEntryData(key, digest, entry, error)) return false;
  return sink.Rewrite(place.signatureStart, entry.data(), entry.size());
}

BOOL WriteOutput(void* context, HANDLE file, uint64_t* size, uint32_t* failedStep) {
  Output& output = *static_cast<Output*>(context);
  DiskSource source(output.entries, output.paths, output.prefixPath,
                    output.options.sourcePrefixSize, output.progress);
  vwriter::HandleSink sink(file);
  vwriter::ArchivePlace place;
  const bool streamed =
      vwriter::StreamArchive(output.entries, source, output.options, sink, &place, output.error);
  if (streamed && (output.key == nullptr || Sign(sink, place, output.key, output.error))) {
    *size = sink.Size();
    return TRUE;
  }
  if (sink.ErrorCode() != 0) {
    output.error.clear();  // the step's code tells it
    *failedStep = VREPLACE_WRITE;
    SetLastError(sink.ErrorCode());
  } else {
    // An input that cannot be read names itself; anything else is the
    // archive's.
    if (!source.failed()) output.error = output.shown + ": " + output.error;
    *failedStep = VREPLACE_SOURCE;
  }
  return FALSE;
}

}  // namespace

bool WriteArchiveOutput(const std::string& archive, const std::vector<vwriter::ArchiveEntry>& entries,
                        const std::vector<std::string>& paths, const std::string& prefixPath,
                        const vwriter::WriterOptions& options, const EVP_PKEY* key,
                        Progress& progress, std::string& error) {
  const std::string shown = Printable(archive);
  // The temporary file goes into the archive's folder, reached through a
  // descriptor so that a long path still fits the library's path buffers.
  const std::filesystem::path path(archive);
  const std::string name = path.filename().string();
  std::string folderPath = path.parent_path().string();
  if (folderPath.empty()) folderPath = ".";
  const FolderDescriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (name.empty() || !folder.valid()) {
    error = "cannot create " + shown + ": " +
            (name.empty() ? std::string("not a file name") : strerror(errno));
    return false;
  }
  Output output{entries, paths, prefixPath, options, key, progress, shown, ""};
  uint32_t step = 0;
  const BOOL written =
      VFileReplaceFileWith(PathInFolder(folder, name).c_str(), WriteOutput, &output, &step);
  const uint32_t code = GetLastError();
  if (written) return true;
  error = step == VREPLACE_SOURCE ? output.error : ReplaceFailure(step, code, shown);
  return false;
}
