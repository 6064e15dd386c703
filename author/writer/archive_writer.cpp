// Assembles an archive: header, file data in list order, hash table, block
// table, each table enciphered as one run with its key.
#include "archive_writer.h"

#include <stdio.h>

#include <set>
#include <utility>

#include "file/crypt.h"
#include "file/format.h"
#include "file_data.h"

namespace vwriter {
namespace {

using vformat::BlockEntry;
using vformat::HashEntry;

constexpr uint64_t kMaxArchiveBytes = 0xFFFFFFFFull;

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Puts an entry into the first free slot of the name's chain.
bool PlaceEntry(std::vector<HashEntry>& table, const std::string& name, uint32_t variant,
                uint32_t blockIndex) {
  const uint32_t count = static_cast<uint32_t>(table.size());
  const uint32_t home = HashName(name.c_str(), vcrypt::kHashTypeSlot) & (count - 1);
  for (uint32_t step = 0; step < count; ++step) {
    HashEntry& slot = table[(home + step) & (count - 1)];
    if (slot.blockIndex == vformat::HASH_EMPTY) {
      slot = HashEntry{HashName(name.c_str(), vcrypt::kHashTypeA),
                       HashName(name.c_str(), vcrypt::kHashTypeB), variant, blockIndex};
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> NameListData(const std::vector<ArchiveFile>& files) {
  std::vector<uint8_t> data;
  std::set<std::string> listed;
  for (const ArchiveFile& file : files) {
    if (!listed.insert(file.name).second) continue;  // variants share a name
    data.insert(data.end(), file.name.begin(), file.name.end());
    data.push_back('\r');
    data.push_back('\n');
  }
  return data;
}

}  // namespace

uint32_t FittingHashTableCount(uint32_t entries) {
  uint64_t count = 4;
  while (count * 3 < static_cast<uint64_t>(entries) * 4) count *= 2;
  return count > 0x80000000ull ? 0x80000000u : static_cast<uint32_t>(count);
}

bool WriteArchive(const std::vector<ArchiveFile>& inputFiles, const WriterOptions& options,
                  std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (options.sectorShift > vformat::kMaxSectorShift) {
    error = "sector shift " + std::to_string(options.sectorShift) + " is above " +
            std::to_string(vformat::kMaxSectorShift);
    return false;
  }
  if (options.trailingBytes != 0 && options.trailingBytes != vformat::kTrailerSize) {
    error = "trailing bytes must be 0 or 24";
    return false;
  }

  if (options.signatureSize != 0 && options.signatureSize <= vformat::kSignatureBytes) {
    error = "a signature entry needs more than " + std::to_string(vformat::kSignatureBytes) +
            " bytes";
    return false;
  }
  std::vector<ArchiveFile> ownList;
  const std::vector<ArchiveFile>* list = &inputFiles;
  if (options.nameList || options.signatureSize != 0) {
    ownList = inputFiles;
    list = &ownList;
  }
  if (options.nameList) {
    ArchiveFile names;
    names.name = vformat::kNameListFile;
    names.data = NameListData(inputFiles);
    ownList.push_back(std::move(names));
  }
  if (options.signatureSize != 0) {
    ArchiveFile signature;
    signature.name = vformat::kSignatureFile;
    signature.data.assign(options.signatureSize, 0);
    ownList.push_back(std::move(signature));
  }
  const std::vector<ArchiveFile>& files = *list;

  std::set<std::pair<std::string, uint32_t>> seen;
  for (const ArchiveFile& file : files) {
    if (file.name.empty()) {
      error = "a file has an empty name";
      return false;
    }
    // Names compare as the hash sees them: a-z folded, nothing else.
    std::string folded = file.name;
    for (char& c : folded) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!seen.insert({folded, file.options.variant}).second) {
      error = "the name " + file.name + " (variant " + std::to_string(file.options.variant) +
              ") is given twice";
      return false;
    }
    if (file.data.size() > kMaxArchiveBytes) {
      error = "the file " + file.name + " is larger than 4 GiB";
      return false;
    }
  }

  const uint64_t entryCount = files.size() + options.deletedNames.size();
  uint32_t hashCount = options.hashTableCount;
  if (hashCount == 0) {
    hashCount = FittingHashTableCount(static_cast<uint32_t>(entryCount));
  } else if (!IsPowerOfTwo(hashCount)) {
    if (hashCount > 0x80000000u) {
      error = "hash table size too large";
      return false;
    }
    uint32_t rounded = 1;
    while (rounded < hashCount) rounded <<= 1;
    hashCount = rounded;
  }
  if (entryCount > hashCount) {
    error = "hash table of " + std::to_string(hashCount) + " slots cannot hold " +
            std::to_string(entryCount) + " entries";
    return false;
  }

  // The archive starts at the next multiple of 512 after the prefix.
  out = options.prefix;
  const size_t alignment = vformat::kArchiveAlignment;
  out.resize((out.size() + alignment - 1) / alignment * alignment, 0);
  const size_t archiveStart = out.size();
  out.resize(archiveStart + vformat::kHeaderSize, 0);

  const uint32_t sectorSize = vformat::kBaseSectorSize << options.sectorShift;
  std::vector<BlockEntry> blocks;
  blocks.reserve(files.size());
  for (const ArchiveFile& file : files) {
    const uint64_t offset = out.size() - archiveStart;
    if (offset > kMaxArchiveBytes) {
      error = "the archive would exceed 4 GiB";
      return false;
    }
    uint32_t flags = 0;
    if (file.options.fixKey) flags |= vformat::BLOCK_FIX_KEY;
    const uint32_t size = static_cast<uint32_t>(file.data.size());
    const uint32_t key = FileKey(file.name.c_str(), flags, static_cast<uint32_t>(offset), size);
    flags = AppendFileData(file, sectorSize, key, out);
    if (file.options.exists) flags |= vformat::BLOCK_EXISTS;
    const uint64_t stored = out.size() - archiveStart - offset;
    blocks.push_back(BlockEntry{static_cast<uint32_t>(offset), static_cast<uint32_t>(stored),
                                size, flags});
  }

  std::vector<HashEntry> hashTable(hashCount, HashEntry{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                        vformat::HASH_EMPTY});
  for (const std::string& name : options.deletedNames) {
    PlaceEntry(hashTable, name, 0, vformat::HASH_DELETED);
  }
  for (uint32_t i = 0; i < files.size(); ++i) {
    PlaceEntry(hashTable, files[i].name, files[i].options.variant, i);
  }

  const uint64_t hashOffset = out.size() - archiveStart;
  const uint64_t blockOffset = hashOffset + static_cast<uint64_t>(hashCount) * vformat::kEntrySize;
  const uint64_t archiveSize = blockOffset + blocks.size() * vformat::kEntrySize;
  if (archiveSize > kMaxArchiveBytes || archiveStart + archiveSize + options.trailingBytes >
                                            kMaxArchiveBytes) {
    error = "the archive would exceed 4 GiB";
    return false;
  }

  const size_t hashStart = out.size();
  out.resize(hashStart + static_cast<size_t>(hashCount) * vformat::kEntrySize);
  for (uint32_t i = 0; i < hashCount; ++i) {
    vformat::EncodeHashEntry(hashTable[i], out.data() + hashStart + i * vformat::kEntrySize);
  }
  EncipherBlock(out.data() + hashStart, hashCount * vformat::kEntrySize, HashTableKey());

  const size_t blockStart = out.size();
  out.resize(blockStart + blocks.size() * vformat::kEntrySize);
  for (size_t i = 0; i < blocks.size(); ++i) {
    vformat::EncodeBlockEntry(blocks[i], out.data() + blockStart + i * vformat::kEntrySize);
  }
  EncipherBlock(out.data() + blockStart, static_cast<uint32_t>(blocks.size() * vformat::kEntrySize),
                BlockTableKey());

  vformat::ArchiveHeader header{};
  header.magic = vformat::kArchiveMagic;
  header.headerSize = vformat::kHeaderSize;
  header.archiveSize = static_cast<uint32_t>(archiveSize);
  header.sectorShift = static_cast<uint16_t>(options.sectorShift);
  header.hashTableOffset = static_cast<uint32_t>(hashOffset);
  header.blockTableOffset = static_cast<uint32_t>(blockOffset);
  header.hashTableCount = hashCount;
  header.blockTableCount = static_cast<uint32_t>(blocks.size());
  vformat::EncodeHeader(header, out.data() + archiveStart);

  out.resize(out.size() + options.trailingBytes, 0);
  return true;
}

bool WriteArchiveFile(const std::string& path, const std::vector<ArchiveFile>& files,
                      const WriterOptions& options, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!WriteArchive(files, options, bytes, error)) return false;
  FILE* stream = fopen(path.c_str(), "wb");
  if (stream == nullptr) {
    error = "cannot create " + path;
    return false;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  const bool closed = fclose(stream) == 0;
  if (!written || !closed) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace vwriter
