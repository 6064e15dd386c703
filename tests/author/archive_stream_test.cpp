// The archive streamed into a file through HandleSink is byte for byte the
// one built in memory, with the parts that only a file has: appends around
// the buffer's size, rewrites of bytes still buffered and of bytes already
// written (a header and a sector offset table behind more than a buffer of
// data), reading back; and a failing source or file stops it with the cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "archive_sink.h"
#include "archive_writer.h"
#include "file/format.h"
#include "test_support.h"
#include "writer_fixture.h"

namespace {

using vwriter::ArchiveFile;
using vwriter::HandleSink;

std::vector<uint8_t> Contents(const std::string& path) {
  std::ifstream stream(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.tellg()));
  stream.seekg(0);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

HANDLE Create(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileA(path.c_str(), access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Bytes that differ from one place to the next.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

TEST(ArchiveSinks, AFileGetsWhatAVectorGets) {
  vtest::TempDir dir;
  const std::string path = dir.File("sink.bin");
  HANDLE file = Create(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> expected;
  {
    HandleSink sink(file);
    vwriter::VectorSink memory(expected);
    const size_t buffer = HandleSink::kBufferBytes;
    const std::vector<uint8_t> fill = Pattern(3 * buffer, 5);
    size_t used = 0;
    // Appends below, at and above the buffer's size, each followed by a
    // rewrite of the first bytes (on the file from the second append on)
    // and of bytes that may still be buffered.
    for (size_t count : {size_t{10}, buffer - 10, buffer, size_t{1}, 2 * buffer + 3}) {
      for (vwriter::ArchiveSink* each : {static_cast<vwriter::ArchiveSink*>(&sink),
                                         static_cast<vwriter::ArchiveSink*>(&memory)}) {
        ASSERT_TRUE(vwriter::Append(*each, fill.data() + used % buffer, count));
        const uint8_t mark[3] = {static_cast<uint8_t>(count), 0xEE, 0x11};
        ASSERT_TRUE(each->Rewrite(used / 2, mark, sizeof mark));
        ASSERT_TRUE(each->Rewrite(each->Size() - 2, mark, 2));
      }
      used += count;
      EXPECT_EQ(sink.Size(), used);
    }
    ASSERT_TRUE(vwriter::AppendZeros(sink, 3 * buffer + 1));
    ASSERT_TRUE(vwriter::AppendZeros(memory, 3 * buffer + 1));
    const uint8_t beyond[1] = {1};
    EXPECT_FALSE(memory.Rewrite(memory.Size(), beyond, 1));
    ASSERT_TRUE(sink.Finish());
    std::vector<uint8_t> back(buffer + 7);
    ASSERT_TRUE(sink.ReadBack(buffer - 3, back.data(), back.size()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + buffer - 3));
    // The position is back at the end: an append after reading goes there.
    ASSERT_TRUE(vwriter::Append(sink, beyond, 1));
    ASSERT_TRUE(vwriter::Append(memory, beyond, 1));
    EXPECT_FALSE(sink.Rewrite(sink.Size(), beyond, 1)) << "beyond the end";
    EXPECT_EQ(sink.ErrorCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sink.Extend(1), nullptr) << "a failed sink stays failed";
    EXPECT_FALSE(sink.Finish());
  }
  CloseHandle(file);
  std::vector<uint8_t> written = Contents(path);
  // The last byte was still buffered when the sink failed.
  ASSERT_EQ(written.size() + 1, expected.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
}

// Files for WriteArchive, and the same as entries with a source.
class Files : public vwriter::FileSource {
 public:
  explicit Files(std::vector<ArchiveFile> files) : files_(std::move(files)) {
    for (const ArchiveFile& file : files_) {
      entries_.push_back(vwriter::ArchiveEntry{file.name, file.data.size(), file.options});
    }
  }
  bool Open(size_t index, std::string&) override {
    index_ = index;
    done_ = 0;
    return true;
  }
  bool Read(uint8_t* into, size_t count, std::string& error) override {
    if (index_ == failIn_ && done_ + count > failAt_) {
      error = "the source failed";
      return false;
    }
    std::copy_n(files_[index_].data.begin() + static_cast<std::ptrdiff_t>(done_), count, into);
    done_ += count;
    return true;
  }
  bool Close(std::string&) override { return true; }
  bool ReadPrefix(uint8_t* into, size_t count, std::string& error) override {
    if (prefixDone_ + count > prefixFailAt_ || prefixDone_ + count > prefix_.size()) {
      error = "the prefix failed";
      return false;
    }
    std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(prefixDone_), count, into);
    prefixDone_ += count;
    largestPrefixPiece_ = std::max(largestPrefixPiece_, count);
    return true;
  }

  void SetPrefix(std::vector<uint8_t> prefix, size_t failAt = SIZE_MAX) {
    prefix_ = std::move(prefix);
    prefixDone_ = 0;
    prefixFailAt_ = failAt;
  }
  size_t largestPrefixPiece() const { return largestPrefixPiece_; }
  const std::vector<ArchiveFile>& files() const { return files_; }
  const std::vector<vwriter::ArchiveEntry>& entries() const { return entries_; }
  void FailIn(size_t index, size_t at) {
    failIn_ = index;
    failAt_ = at;
  }

 private:
  std::vector<ArchiveFile> files_;
  std::vector<vwriter::ArchiveEntry> entries_;
  size_t index_ = 0;
  size_t done_ = 0;
  size_t failIn_ = SIZE_MAX;
  size_t failAt_ = 0;
  std::vector<uint8_t> prefix_;
  size_t prefixDone_ = 0;
  size_t prefixFailAt_ = SIZE_MAX;
  size_t largestPrefixPiece_ = 0;
};

TEST(ArchiveSinks, StreamedThroughAFileAsBuiltInMemory) {
  const vwriter::SectorPacker halve = vwritertest::Halver();
  // 2.5 MB of sectors that halve between sectors that do not: the sector
  // offset table lies more than a buffer before the file's end.
  std::vector<uint8_t> runs;
  for (uint32_t i = 0; runs.size() < (5u << 19); ++i) {
    const std::vector<uint8_t> odd = Pattern(4096, i);
    runs.insert(runs.end(), 4096, static_cast<uint8_t>(i));
    if (i % 3 == 0) runs.insert(runs.end(), odd.begin(), odd.end());
  }
  ArchiveFile packed{"packed.bin", runs, {}};
  packed.options.packer = &halve;
  packed.options.encrypt = true;
  ArchiveFile plain{"Data\\plain.bin", Pattern(1500000, 9), {}};
  plain.options.encrypt = true;
  plain.options.fixKey = true;
  Files files({plain, packed, ArchiveFile{"empty", {}, {}}, ArchiveFile{"small", {7, 8, 9}, {}}});
  vwriter::WriterOptions options;
  options.prefix = Pattern(1000, 3);
  options.trailingBytes = vformat::kTrailerSize;
  options.signatureSize = 72;
  std::vector<uint8_t> expected;
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchive(files.files(), options, expected, error)) << error;

  vtest::TempDir dir;
  const std::string path = dir.File("streamed.vlm");
  HANDLE file = Create(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  vwriter::ArchivePlace place;
  {
    HandleSink sink(file);
    ASSERT_TRUE(vwriter::StreamArchive(files.entries(), files, options, sink, &place, error))
        << error;
  }
  CloseHandle(file);
  EXPECT_TRUE(Contents(path) == expected) << "the streamed archive differs";
  EXPECT_EQ(place.archiveStart, 1024u);
  EXPECT_EQ(place.archiveStart + place.archiveSize + vformat::kTrailerSize, expected.size());
  const vformat::ArchiveHeader header = vformat::DecodeHeader(&expected[place.archiveStart]);
  EXPECT_EQ(place.archiveSize, header.archiveSize);
  // The signature's room: the last 72 bytes before the tables, zeros.
  EXPECT_EQ(place.signatureStart + 72, place.archiveStart + header.hashTableOffset);
  EXPECT_EQ(std::vector<uint8_t>(expected.begin() + static_cast<std::ptrdiff_t>(place.signatureStart),
                                 expected.begin() + static_cast<std::ptrdiff_t>(place.signatureStart + 72)),
            std::vector<uint8_t>(72, 0));
}

// A prefix of some 2.5 MB taken from the source: the same bytes as the
// prefix held in the options, taken a piece of at most 1 MB at a time; a
// prefix that fails midway stops the stream with the source's reason.
TEST(ArchiveSinks, APrefixFromTheSourceComesInPieces) {
  const std::vector<uint8_t> prefix = Pattern((5u << 19) + 7, 4);
  Files files({ArchiveFile{"a.bin", Pattern(5000, 1), {}}});
  vwriter::WriterOptions held;
  held.prefix = prefix;
  held.trailingBytes = vformat::kTrailerSize;
  std::vector<uint8_t> expected;
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchive(files.files(), held, expected, error)) << error;

  vwriter::WriterOptions streamed;
  streamed.sourcePrefixSize = prefix.size();
  streamed.trailingBytes = vformat::kTrailerSize;
  vtest::TempDir dir;
  const std::string path = dir.File("prefixed.exe");
  for (const size_t failAt : {SIZE_MAX, size_t{3} << 19}) {
    files.SetPrefix(prefix, failAt);
    HANDLE file = Create(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    vwriter::ArchivePlace place;
    bool written = false;
    {
      HandleSink sink(file);
      written = vwriter::StreamArchive(files.entries(), files, streamed, sink, &place, error);
    }
    CloseHandle(file);
    if (failAt != SIZE_MAX) {
      EXPECT_FALSE(written);
      EXPECT_EQ(error, "the prefix failed");
      continue;
    }
    ASSERT_TRUE(written) << error;
    EXPECT_TRUE(Contents(path) == expected) << "the archive behind a streamed prefix differs";
    EXPECT_EQ(place.archiveStart, (prefix.size() + 511) / 512 * 512);
    EXPECT_EQ(files.largestPrefixPiece(), size_t{1} << 20);
  }
}

TEST(ArchiveSinks, AFailingSourceOrFileStopsTheStreamWithTheCause) {
  vtest::TempDir dir;
  Files files({ArchiveFile{"a.bin", Pattern(3 << 20, 1), {}}, ArchiveFile{"b.bin", {1}, {}}});
  files.FailIn(0, 2 << 20);
  const std::string path = dir.File("failed.vlm");
  HANDLE file = Create(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string error;
  {
    HandleSink sink(file);
    EXPECT_FALSE(vwriter::StreamArchive(files.entries(), files, {}, sink, nullptr, error));
    EXPECT_EQ(error, "the source failed");
    EXPECT_EQ(sink.ErrorCode(), 0u);
  }
  CloseHandle(file);

  files.FailIn(SIZE_MAX, 0);
  file = Create(path, GENERIC_READ);  // a write fails
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    HandleSink sink(file);
    EXPECT_FALSE(vwriter::StreamArchive(files.entries(), files, {}, sink, nullptr, error));
    EXPECT_EQ(error, "the archive cannot be written");
    EXPECT_EQ(sink.ErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(file);
}

}  // namespace
