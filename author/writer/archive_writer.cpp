// WriteArchive: StreamArchive with the files' bytes taken from memory and
// the host file built in a vector.
#include "archive_writer.h"

#include <stdio.h>
#include <string.h>

#include "file/format.h"

namespace vwriter {
namespace {

// The bytes of ArchiveFile records, in their order.
class MemorySource : public FileSource {
 public:
  // Keeps a reference and copies nothing, so the files must outlive the source.
  explicit MemorySource(const std::vector<ArchiveFile>& files) : files_(files) {}
  bool Open(size_t index, std::string&) override {
    // The index is not checked: WriteArchive makes one entry for each file in the same order, so
    // the two lists share their indexes.
    data_ = &files_[index].data;
    done_ = 0;
    return true;
  }
  bool Read(uint8_t* into, size_t count, std::string& error) override {
    // Subtracting keeps the test from wrapping for a huge count; done_ never passes the size.
    if (count > data_->size() - done_) {
      error = "read beyond a file's end";
      return false;
    }
    memcpy(into, data_->data() + done_, count);
    done_ += count;
    return true;
  }
  // Nothing can be left over, since WriteArchive takes each entry's size from the data itself.
  bool Close(std::string&) override { return true; }

 private:
  const std::vector<ArchiveFile>& files_;
  const std::vector<uint8_t>* data_ = nullptr;
  size_t done_ = 0;
};

}  // namespace

std::string RunnerSectorShiftProblem(uint32_t shift) {
  if (shift <= kRunnerSectorShiftLimit) return "";
  const std::string limit = "; at most " + std::to_string(kRunnerSectorShiftLimit) + " (" +
                            std::to_string((vformat::kBaseSectorSize << kRunnerSectorShiftLimit) >> 20) +
                            " MiB sectors)";
  // Tested before the shift is used below, where a large one would overflow. Shift 16 gets past
  // this and is reported as 32 MiB.
  if (shift > vformat::kMaxSectorShift) {
    return "sector shift " + std::to_string(shift) + " is past the format's largest, " +
           std::to_string(vformat::kMaxSectorShift) + limit;
  }
  return "sector shift " + std::to_string(shift) + " makes sectors of " +
         std::to_string((vformat::kBaseSectorSize << shift) >> 20) +
         " MiB, more than a 32-bit Windows patch can be relied on to reserve" + limit;
}

uint32_t FittingHashTableCount(uint32_t entries) {
  // Counted in 64 bits, as the products can pass 32. For 6 entries 8 slots do (24 against 24); 7
  // entries need 16.
  uint64_t count = 4;
  while (count * 3 < static_cast<uint64_t>(entries) * 4) count *= 2;
  return count > 0x80000000ull ? 0x80000000u : static_cast<uint32_t>(count);
}

bool WriteArchive(const std::vector<ArchiveFile>& files, const WriterOptions& options,
                  std::vector<uint8_t>& out, std::string& error) {
  std::vector<ArchiveEntry> entries;
  entries.reserve(files.size());
  for (const ArchiveFile& file : files) {
    entries.push_back(ArchiveEntry{file.name, file.data.size(), file.options});
  }
  MemorySource source(files);
  VectorSink sink(out);
  if (StreamArchive(entries, source, options, sink, nullptr, error)) return true;
  // The sink wrote straight into out, so a failed run may have left part of an archive there.
  out.clear();
  return false;
}

bool WriteArchiveFile(const std::string& path, const std::vector<ArchiveFile>& files,
                      const WriterOptions& options, std::string& error) {
  std::vector<uint8_t> bytes;
  // The archive is complete before the path is opened, so refused input leaves an existing file as
  // it was.
  if (!WriteArchive(files, options, bytes, error)) return false;
  FILE* stream = fopen(path.c_str(), "wb");
  if (stream == nullptr) {
    error = "cannot create " + path;
    return false;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  // Buffered bytes may go out only at the close, so its result counts as much as that of fwrite.
  const bool closed = fclose(stream) == 0;
  if (!written || !closed) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace vwriter
