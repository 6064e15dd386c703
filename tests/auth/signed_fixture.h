// The signed archives and keys made at build time, and where the parts of a
// signed archive lie in its host file.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "archive_fixture.h"
#include "file/file.h"

namespace vauth {

// A file made at build time, as the platform names it.
inline std::string FixturePath(const std::string& name) {
  return std::string(VELLUM_AUTH_FIXTURES) + "/" + name;
}
inline std::string KeyPath(const std::string& name) {
  return std::string(VELLUM_AUTH_KEYS) + "/" + name;
}

// Offsets in the host file.
struct SignedLayout {
  uint64_t fileSize = 0;
  uint32_t archiveStart = 0;
  uint32_t archiveEnd = 0;
  uint32_t hashTable = 0;
  uint32_t blockTable = 0;
  uint32_t entry = 0;  // the signature entry's data
  uint32_t entrySize = 0;
};

// The layout of the signed archive in the host file `path` (the library's
// form), as the library reads it.
inline SignedLayout LayoutOf(const std::string& path) {
  SignedLayout layout;
  HANDLE handle = nullptr;
  EXPECT_TRUE(VFileOpenArchive(path.c_str(), 0, 0, &handle)) << path;
  if (handle == nullptr) return layout;
  const ARCHIVEREC* archive = ArchiveFromHandle(handle);
  layout.fileSize = GetFileSize(archive->handle, nullptr);
  layout.archiveStart = archive->archiveOffset;
  layout.archiveEnd = archive->archiveOffset + archive->header->archiveSize;
  layout.hashTable = archive->archiveOffset + archive->header->hashTableOffset;
  layout.blockTable = archive->archiveOffset + archive->header->blockTableOffset;
  const uint32_t slot = FindHashEntry(archive, vformat::kSignatureFile);
  EXPECT_NE(slot, kNoSlot) << path;
  if (slot != kNoSlot) {
    const vformat::BlockEntry& block = archive->blockTable[archive->hashTable[slot].blockIndex];
    layout.entry = block.offset;
    layout.entrySize = block.fileSize;
  }
  VFileCloseArchive(handle);
  return layout;
}

}  // namespace vauth
