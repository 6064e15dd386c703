// Archives for the reader's tests: written by the archive writer into a
// temporary folder, with helpers to damage their header or tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "file/crypt.h"
#include "file/file.h"
#include "file/format.h"
#include "file/startup_objects.h"
#include "test_support.h"

namespace vfixture {

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline vwriter::ArchiveFile File(const std::string& name, const std::string& text) {
  vwriter::ArchiveFile file;
  file.name = name;
  file.data = Bytes(text);
  return file;
}

// A path in the library's Windows form.
inline std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline std::vector<uint8_t> Build(const std::vector<vwriter::ArchiveFile>& files,
                                  const vwriter::WriterOptions& options = {}) {
  std::vector<uint8_t> host;
  std::string error;
  EXPECT_TRUE(vwriter::WriteArchive(files, options, host, error)) << error;
  return host;
}

inline void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Load(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The tables of the archive at `start` in `host`, deciphered, for a test to
// change and put back with PutTables.
struct Tables {
  std::vector<vformat::HashEntry> hashes;
  std::vector<vformat::BlockEntry> blocks;
};

inline Tables GetTables(const std::vector<uint8_t>& host, size_t start) {
  const vformat::ArchiveHeader header = vformat::DecodeHeader(&host[start]);
  Tables tables;
  const uint8_t* hashes = &host[start + header.hashTableOffset];
  std::vector<uint8_t> raw(hashes, hashes + vformat::TableBytes(header.hashTableCount));
  tables.hashes.resize(header.hashTableCount);
  vformat::DecodeHashTable(raw.data(), header.hashTableCount, tables.hashes.data());
  const uint8_t* blocks = &host[start + header.blockTableOffset];
  raw.assign(blocks, blocks + vformat::TableBytes(header.blockTableCount));
  tables.blocks.resize(header.blockTableCount);
  vformat::DecodeBlockTable(raw.data(), header.blockTableCount, tables.blocks.data());
  return tables;
}

inline void PutTables(std::vector<uint8_t>& host, size_t start, const Tables& tables) {
  const vformat::ArchiveHeader header = vformat::DecodeHeader(&host[start]);
  vformat::EncodeHashTable(tables.hashes.data(), static_cast<uint32_t>(tables.hashes.size()),
                           &host[start + header.hashTableOffset]);
  vformat::EncodeBlockTable(tables.blocks.data(), static_cast<uint32_t>(tables.blocks.size()),
                            &host[start + header.blockTableOffset]);
}

inline uint32_t ArchiveCount() {
  uint32_t count = 0;
  void* next = gArchiveList.terminator.next;
  while (reinterpret_cast<intptr_t>(next) > 0) {
    ++count;
    next = static_cast<ARCHIVEREC*>(next)->link.next;
  }
  return count;
}

// Tests start and end with no archive open.
class ArchiveTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(ArchiveCount(), 0u) << "an archive was left open"; }

  // Writes the bytes as `name` in the test's folder; returns its path.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = WindowsPath(folder_.File(name));
    Save(folder_.File(name), bytes);
    return path;
  }

  // Opens an archive expected to open.
  HANDLE Open(const std::string& path, int32_t priority = 0) {
    HANDLE archive = nullptr;
    EXPECT_TRUE(VFileOpenArchive(path.c_str(), priority, 0, &archive)) << path << " " << GetLastError();
    return archive;
  }

  vtest::TempDir folder_;
};

}  // namespace vfixture
