// StreamArchive: the host file laid out in one pass over the files, with
// the header's room filled last, when the tables' places are known.
#include <string.h>

#include <algorithm>
#include <set>
#include <utility>

#include "archive_writer.h"
#include "file/crypt.h"
#include "file/format.h"
#include "file_data.h"

namespace vwriter {
namespace {

using vformat::BlockEntry;
using vformat::HashEntry;

// The header and the block entries hold offsets and sizes in 32 bits, so sums are made in 64 bits
// and held against this limit.
constexpr uint64_t kMaxArchiveBytes = 0xFFFFFFFFull;
// A prefix from the source is taken in pieces of this size.
constexpr size_t kPrefixPiece = 1u << 20;

// Zero passes the bit test too, so it is ruled out first. 8 & 7 is 0 and passes; 12 & 11 is 8 and
// fails.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Puts an entry into the first free slot of the name's chain.
bool PlaceEntry(std::vector<HashEntry>& table, const std::string& name, uint32_t variant,
                uint32_t blockIndex) {
  const uint32_t count = static_cast<uint32_t>(table.size());
  // The mask stands for a modulo, which holds because HashCount gives a power of two. With 8 slots
  // and home 6 the probes go 6, 7, 0, 1 and on.
  const uint32_t home = HashName(name.c_str(), vcrypt::kHashTypeSlot) & (count - 1);
  for (uint32_t step = 0; step < count; ++step) {
    HashEntry& slot = table[(home + step) & (count - 1)];
    // A HASH_DELETED slot is passed over, not reused, so a deleted name placed earlier pushes
    // later entries of its chain one slot further.
    if (slot.blockIndex == vformat::HASH_EMPTY) {
      // The slot keeps two further hashes in place of the name itself; the third hash type chose
      // the home slot.
      slot = HashEntry{HashName(name.c_str(), vcrypt::kHashTypeA),
                       HashName(name.c_str(), vcrypt::kHashTypeB), variant, blockIndex};
      return true;
    }
  }
  // Reached only when no slot is empty. HashCount refuses a table with fewer slots than files and
  // deleted names together, so StreamArchive can ignore the result.
  return false;
}

// One name a line, ended by CR LF, in list order. It gets the caller's files alone, so neither the
// list itself nor the signature entry is named in it. Repeats are found by exact spelling: "A" and
// "a" as two variants give two lines.
std::vector<uint8_t> NameListData(const std::vector<ArchiveEntry>& entries) {
  std::vector<uint8_t> data;
  std::set<std::string> listed;
  for (const ArchiveEntry& entry : entries) {
    if (!listed.insert(entry.name).second) continue;  // variants share a name
    data.insert(data.end(), entry.name.begin(), entry.name.end());
    data.push_back('\r');
    data.push_back('\n');
  }
  return data;
}

bool CheckOptions(const WriterOptions& options, std::string& error) {
  if (options.sectorShift > vformat::kMaxSectorShift) {
    error = "sector shift " + std::to_string(options.sectorShift) + " is above " +
            std::to_string(vformat::kMaxSectorShift);
    return false;
  }
  if (options.trailingBytes != 0 && options.trailingBytes != vformat::kTrailerSize) {
    error = "trailing bytes must be 0 or 24";
    return false;
  }
  const uint32_t alignment = options.largeFileAlignment;
  if (alignment != 0 && (alignment < vformat::kArchiveAlignment || !IsPowerOfTwo(alignment))) {
    error = "the alignment of large files must be a power of two of 512 or more";
    return false;
  }
  if (options.signatureSize != 0 && options.signatureSize <= vformat::kSignatureBytes) {
    error = "a signature entry needs more than " + std::to_string(vformat::kSignatureBytes) +
            " bytes";
    return false;
  }
  return true;
}

// Runs over the made entries as well as the given ones, so a caller's file that has the name
// list's or the signature's name with variant 0 is refused when that entry is made too.
bool CheckEntries(const std::vector<const ArchiveEntry*>& entries, std::string& error) {
  std::set<std::pair<std::string, uint32_t>> seen;
  for (const ArchiveEntry* entry : entries) {
    if (entry->name.empty()) {
      error = "a file has an empty name";
      return false;
    }
    // Names compare as the hash sees them: a-z folded, nothing else.
    std::string folded = entry->name;
    for (char& c : folded) c = vformat::FoldNameChar(c);
    if (!seen.insert({folded, entry->options.variant}).second) {
      error = "the name " + entry->name + " (variant " + std::to_string(entry->options.variant) +
              ") is given twice";
      return false;
    }
    // Bounds one file by itself, so that its size fits the block entry; the sum of the files is
    // checked while streaming, once the packed sizes are known.
    if (entry->size > kMaxArchiveBytes) {
      error = "the file " + entry->name + " is larger than 4 GiB";
      return false;
    }
  }
  return true;
}

// The hash table's slots for `entryCount` entries; 0 with `error` when the
// asked size cannot hold them.
uint32_t HashCount(uint64_t entryCount, uint32_t asked, std::string& error) {
  uint32_t hashCount = asked;
  if (hashCount == 0) {
    hashCount = FittingHashTableCount(static_cast<uint32_t>(entryCount));
  } else if (!IsPowerOfTwo(hashCount)) {
    // Above 2^31 the doubling below would shift its one bit out, become 0 and loop for ever.
    if (hashCount > 0x80000000u) {
      error = "hash table size too large";
      return 0;
    }
    // An asked size of 5 becomes 8; a power of two skips this branch and is used as given.
    uint32_t rounded = 1;
    while (rounded < hashCount) rounded <<= 1;
    hashCount = rounded;
  }
  // A table exactly full is accepted: 8 entries may go into 8 slots when the caller asks for 8.
  if (entryCount > hashCount) {
    error = "hash table of " + std::to_string(hashCount) + " slots cannot hold " +
            std::to_string(entryCount) + " entries";
    return 0;
  }
  // Found before the table is made in memory: one too large for an archive
  // would cost gigabytes only to be refused.
  if (vformat::kHeaderSize + vformat::TableBytes(hashCount) > kMaxArchiveBytes) {
    error = "hash table of " + std::to_string(hashCount) + " slots would exceed 4 GiB";
    return 0;
  }
  return hashCount;
}

// Encodes straight into the sink's room, without a buffer between. The whole table is one Extend,
// so a HandleSink grows its buffer when the table is larger than that.
template <typename Codec, typename Entry>
bool AppendTable(const std::vector<Entry>& entries, uint32_t key, ArchiveSink& sink) {
  const uint32_t count = static_cast<uint32_t>(entries.size());
  uint8_t* room = sink.Extend(static_cast<size_t>(vformat::TableBytes(count)));
  if (room == nullptr) return false;
  Codec::EncodeTable(entries.data(), count, key, room);
  return true;
}

// Every entry of the archive: the given files, then the name list and the
// signature entry, whose bytes are made here. Holds pointers into itself:
// never copied.
struct Listing {
  // Points to the caller's inputs and to the two members below, so the inputs must outlive the
  // listing.
  std::vector<const ArchiveEntry*> entries;
  ArchiveEntry names;
  std::vector<uint8_t> nameList;
  ArchiveEntry signature;
  uint32_t hashCount = 0;

  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
};

// Lists the entries and makes the checks that come before any byte is
// written; false with the reason.
bool ListEntries(const std::vector<ArchiveEntry>& inputs, const WriterOptions& options,
                 Listing& listing, std::string& error) {
  if (!CheckOptions(options, error)) return false;
  listing.entries.reserve(inputs.size() + 2);
  for (const ArchiveEntry& input : inputs) listing.entries.push_back(&input);
  if (options.nameList) {
    // The list is made in full here because its size must be known before CheckEntries and before
    // its block is laid out.
    listing.nameList = NameListData(inputs);
    listing.names.name = vformat::kNameListFile;
    listing.names.size = listing.nameList.size();
    listing.entries.push_back(&listing.names);
  }
  if (options.signatureSize != 0) {
    listing.signature.name = vformat::kSignatureFile;
    listing.signature.size = options.signatureSize;
    listing.entries.push_back(&listing.signature);
  }
  if (!CheckEntries(listing.entries, error)) return false;
  // Deleted names take slots as well. Five files, the name list and one deleted name make 7, for
  // which a table of 16 is chosen when no size is asked.
  const uint64_t entryCount = listing.entries.size() + options.deletedNames.size();
  listing.hashCount = HashCount(entryCount, options.hashTableCount, error);
  return listing.hashCount != 0;
}

}  // namespace

// What a source gets that does not override this: it works as long as sourcePrefixSize is 0, and
// StreamArchive fails with this reason otherwise.
bool FileSource::ReadPrefix(uint8_t*, size_t, std::string& error) {
  error = "the source has no prefix";
  return false;
}

// Goes through the same ListEntries that StreamArchive starts with, so both give the same answer
// here; the listing is then dropped.
bool CanWriteArchive(const std::vector<ArchiveEntry>& entries, const WriterOptions& options,
                     std::string& error) {
  Listing listing;
  return ListEntries(entries, options, listing, error);
}

// A failure after the first append leaves a partial host file in the sink, which the caller has to
// discard, as WriteArchive does.
bool StreamArchive(const std::vector<ArchiveEntry>& inputs, FileSource& source,
                   const WriterOptions& options, ArchiveSink& sink, ArchivePlace* place,
                   std::string& error) {
  Listing listing;
  if (!ListEntries(inputs, options, listing, error)) return false;
  const std::vector<const ArchiveEntry*>& entries = listing.entries;
  const uint32_t hashCount = listing.hashCount;

  const auto sinkFailed = [&error] {
    error = "the archive cannot be written";
    return false;
  };
  // The archive starts at the next multiple of 512 after the prefix.
  const uint64_t alignment = vformat::kArchiveAlignment;
  const uint64_t prefixSize =
      options.sourcePrefixSize != 0 ? options.sourcePrefixSize : options.prefix.size();
  // 1000 bytes of prefix put the archive at 1024; 1024 bytes, or none, need no padding.
  const uint64_t archiveStart = (prefixSize + alignment - 1) / alignment * alignment;
  if (options.sourcePrefixSize == 0) {
    if (!Append(sink, options.prefix.data(), options.prefix.size())) return sinkFailed();
  } else {
    for (uint64_t done = 0; done < prefixSize;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(prefixSize - done, kPrefixPiece));
      uint8_t* into = sink.Extend(count);
      if (into == nullptr) return sinkFailed();
      if (!source.ReadPrefix(into, count, error)) return false;
      done += count;
    }
  }
  // Fills the gap up to the archive's start and holds the header's room in one run; the Rewrite
  // near the end replaces the room's zeros.
  if (!AppendZeros(sink, archiveStart - prefixSize + vformat::kHeaderSize)) return sinkFailed();

  const uint32_t sectorSize = vformat::kBaseSectorSize << options.sectorShift;
  std::vector<BlockEntry> blocks;
  blocks.reserve(entries.size());
  uint64_t signatureStart = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = *entries[i];
    if (options.largeFileAlignment != 0 && i < inputs.size() && entry.options.packer == nullptr &&
        entry.size >= kAlignedFileSize) {
      // Measured in the host file, not from the archive's start. At 10000 with an alignment of
      // 4096, over is 1808 and 2288 zeros lead to 12288. The gap belongs to no block, as offset is
      // taken after it.
      const uint64_t over = sink.Size() % options.largeFileAlignment;
      if (over != 0 && !AppendZeros(sink, options.largeFileAlignment - over)) return sinkFailed();
    }
    const uint64_t offset = sink.Size() - archiveStart;
    if (offset > kMaxArchiveBytes) {
      error = "the archive would exceed 4 GiB";
      return false;
    }
    const uint32_t size = static_cast<uint32_t>(entry.size);
    ReadBytes read;
    size_t made = 0;  // bytes of a made entry handed over
    // Tells a source's failure, whose reason is already in error, from the sink's, which still
    // needs one.
    bool sourceFailed = false;
    if (i < inputs.size()) {
      if (!source.Open(i, error)) return false;
      read = [&](uint8_t* into, size_t count) {
        sourceFailed = !source.Read(into, count, error);
        return !sourceFailed;
      };
    } else {
      // A place in the host file, unlike offset, which counts from the archive's start.
      if (&entry == &listing.signature) signatureStart = sink.Size();
      read = [&](uint8_t* into, size_t count) {
        if (&entry == &listing.names) {
          // WriteFileData may ask in several pieces; made remembers where the last one ended.
          memcpy(into, listing.nameList.data() + made, count);
        } else {
          memset(into, 0, count);
        }
        made += count;
        return true;
      };
    }
    uint32_t flags = 0;
    // Set before FileKey, which is given the flags along with the offset and size. The offset must
    // be final by now, since a fixed key depends on it.
    if (entry.options.fixKey) flags |= vformat::BLOCK_FIX_KEY;
    const uint32_t key = FileKey(entry.name.c_str(), flags, static_cast<uint32_t>(offset), size);
    if (!WriteFileData(size, entry.options, sectorSize, key, read, sink, &flags)) {
      return sourceFailed ? false : sinkFailed();
    }
    // Made entries were never opened. A source that finds more bytes than the listed size fails
    // here and stops the archive.
    if (i < inputs.size() && !source.Close(error)) return false;
    if (entry.options.exists) flags |= vformat::BLOCK_EXISTS;
    // What the sink grew by, so it covers everything written for the entry and not just its
    // sectors.
    const uint64_t stored = sink.Size() - archiveStart - offset;
    // Blocks are added in entry order, so the index of an entry is also its block index, which the
    // hash table loop below relies on.
    blocks.push_back(BlockEntry{static_cast<uint32_t>(offset), static_cast<uint32_t>(stored),
                                size, flags});
  }

  std::vector<HashEntry> hashTable(hashCount, HashEntry{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                        vformat::HASH_EMPTY});
  // Placed before the files so that they sit ahead of them in the chains; they have no block.
  for (const std::string& name : options.deletedNames) {
    PlaceEntry(hashTable, name, 0, vformat::HASH_DELETED);
  }
  for (uint32_t i = 0; i < entries.size(); ++i) {
    PlaceEntry(hashTable, entries[i]->name, entries[i]->options.variant, i);
  }

  const uint64_t hashOffset = sink.Size() - archiveStart;
  const uint64_t blockOffset = hashOffset + static_cast<uint64_t>(hashCount) * vformat::kEntrySize;
  const uint64_t archiveSize = blockOffset + blocks.size() * vformat::kEntrySize;
  // The prefix and the trailer count too, so the whole host file stays within the limit. This also
  // covers the stored sizes narrowed above.
  if (archiveSize > kMaxArchiveBytes ||
      archiveStart + archiveSize + options.trailingBytes > kMaxArchiveBytes) {
    error = "the archive would exceed 4 GiB";
    return false;
  }
  // Hash table first, then block table: the order from which the two offsets were worked out.
  if (!AppendTable<vformat::HashTableCodec>(hashTable, HashTableKey(), sink) ||
      !AppendTable<vformat::BlockTableCodec>(blocks, BlockTableKey(), sink)) {
    return sinkFailed();
  }

  vformat::ArchiveHeader header{};
  header.magic = vformat::kArchiveMagic;
  header.headerSize = vformat::kHeaderSize;
  header.archiveSize = static_cast<uint32_t>(archiveSize);
  header.sectorShift = static_cast<uint16_t>(options.sectorShift);
  header.hashTableOffset = static_cast<uint32_t>(hashOffset);
  header.blockTableOffset = static_cast<uint32_t>(blockOffset);
  header.hashTableCount = hashCount;
  header.blockTableCount = static_cast<uint32_t>(blocks.size());
  uint8_t headerBytes[vformat::kHeaderSize];
  vformat::EncodeHeader(header, headerBytes);
  // A HandleSink may have written the header's room out already; Rewrite then returns the file
  // position to the end, so the trailer still lands after the tables. Finish comes last, to flush
  // the trailer as well.
  if (!sink.Rewrite(archiveStart, headerBytes, sizeof headerBytes) ||
      !AppendZeros(sink, options.trailingBytes) || !sink.Finish()) {
    return sinkFailed();
  }
  if (place != nullptr) {
    *place = ArchivePlace{archiveStart, header.archiveSize, signatureStart};
  }
  return true;
}

}  // namespace vwriter
