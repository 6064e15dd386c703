// Making the "(signature)" entry and filling it.
#include "archive_signer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <openssl/rsa.h>

#include "file/crypt.h"
#include "file/format.h"

namespace vsign {
namespace {

using vformat::BlockEntry;
using vformat::HashEntry;

// A slot index that names no slot.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// What the library read of the archive, with block offsets counted from the
// archive's start again, as they are stored.
struct Layout {
  uint32_t archiveOffset = 0;
  uint32_t trailer = 0;      // bytes of the trailer after the archive: 0 or 24
  uint32_t padding = 0;      // a code signer's zero bytes after it
  uint32_t certificateSize = 0;  // a code signature's table at the host's end
  vformat::ArchiveHeader header{};
  std::vector<HashEntry> hashTable;
  std::vector<BlockEntry> blockTable;
  // An index into hashTable, or kNoSlot when the archive has no signature entry.
  uint32_t signatureSlot = kNoSlot;
};

BOOL AddSlot(void* context, const VFileSlotInfo* slot) {
  static_cast<Layout*>(context)->hashTable.push_back(
      HashEntry{slot->nameHashA, slot->nameHashB, slot->variant, slot->blockIndex});
  return TRUE;
}

BOOL AddBlock(void* context, const VFileBlockInfo* block) {
  static_cast<Layout*>(context)->blockTable.push_back(
      BlockEntry{block->offset, block->storedSize, block->fileSize, block->flags});
  return TRUE;
}

BOOL NoteSignatureSlot(void* context, const VFileSlotInfo* slot) {
  static_cast<Layout*>(context)->signatureSlot = slot->slot;
  return TRUE;
}

// The layout of the open archive `archive`; false when it is not one.
bool LayoutOf(HANDLE archive, Layout& layout) {
  VFileArchiveInfo info{};
  if (!VFileInspectArchive(archive, &info)) return false;
  layout.archiveOffset = info.archiveOffset;
  layout.trailer = info.trailer ? vformat::kTrailerSize : 0;
  layout.padding = info.padding;
  layout.certificateSize = info.certificateSize;
  layout.header = vformat::ArchiveHeader{info.magic,           info.headerSize,
                                         info.archiveSize,     info.unused,
                                         info.sectorShift,     info.hashTableOffset,
                                         info.blockTableOffset, info.hashTableCount,
                                         info.blockTableCount};
  layout.hashTable.reserve(info.hashTableCount);
  layout.blockTable.reserve(info.blockTableCount);
  if (!VFileInspectSlots(archive, 0, AddSlot, &layout) ||
      !VFileInspectBlocks(archive, AddBlock, &layout)) {
    return false;
  }
  // No entry of that name is no failure: the signer adds one.
  VFileInspectName(archive, vformat::kSignatureFile, 0, NoteSignatureSlot, &layout);
  return true;
}

// The bytes a block's data takes from its offset: the larger of its stored
// size and what the reader would read (an unpacked file's size, the end of
// a packed file's last sector as its offset table says).
struct Extents {
  std::vector<uint64_t> bytes;  // by block index
};

BOOL WidenBySectorTable(void* context, const VFileSlotInfo* slot) {
  std::vector<uint64_t>& bytes = static_cast<Extents*>(context)->bytes;
  if (slot->hasBlock && slot->tableState == VFILE_TABLE_READ && slot->sectorTableWords != 0 &&
      slot->block.index < bytes.size()) {
    const uint64_t end = slot->sectorTable[slot->sectorTableWords - 1];
    bytes[slot->block.index] = std::max(bytes[slot->block.index], end);
  }
  return TRUE;
}

std::string Span(uint64_t start, uint64_t end) {
  return "bytes " + std::to_string(start) + " to " + std::to_string(end - 1);
}

// What the `size` bytes at `offset` of the archive (the data of block entry
// `index`) would overwrite: the header, the tables and other blocks' data,
// in words; "" when nothing. Offsets count from the archive's start.
std::string OverlapOf(HANDLE archive, const Layout& layout, uint32_t index, uint64_t offset,
                      uint64_t size) {
  const uint64_t end = offset + size;
  std::vector<std::string> met;
  const auto check = [&](uint64_t start, uint64_t length, const std::string& what) {
    if (length != 0 && start < end && offset < start + length) {
      met.push_back(what + " (" + Span(start, start + length) + ")");
    }
  };
  const vformat::ArchiveHeader& header = layout.header;
  check(0, std::max<uint64_t>(vformat::kHeaderSize, header.headerSize), "the archive's header");
  check(header.hashTableOffset, uint64_t{header.hashTableCount} * vformat::kEntrySize,
        "the hash table");
  check(header.blockTableOffset, uint64_t{header.blockTableCount} * vformat::kEntrySize,
        "the block table");
  Extents extents;
  for (const BlockEntry& block : layout.blockTable) {
    const bool plain = (block.flags & vformat::BLOCK_METHOD_MASK) == 0;
    extents.bytes.push_back(std::max<uint64_t>(block.storedSize, plain ? block.fileSize : 0));
  }
  VFileInspectSlots(archive, VFILE_INSPECT_SECTOR_TABLES, WidenBySectorTable, &extents);
  for (uint32_t other = 0; other < layout.blockTable.size(); ++other) {
    const BlockEntry& block = layout.blockTable[other];
    if (other != index && (block.flags & vformat::BLOCK_EXISTS) != 0 && block.offset != 0) {
      check(block.offset, extents.bytes[other], "the data of block entry " + std::to_string(other));
    }
  }
  if (met.empty()) return "";
  std::string what = met[0];
  for (size_t i = 1; i < met.size(); ++i) what += (i + 1 == met.size() ? " and " : ", ") + met[i];
  return "the signature entry (" + Span(offset, end) + " of the archive) overlaps " + what;
}

// The host file, read by offset a piece at a time: nothing of it is held
// whole, whatever its size.
constexpr size_t kPieceBytes = 1u << 20;

struct HostFile {
  int descriptor = -1;
  uint64_t size = 0;
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() {
    if (descriptor >= 0) close(descriptor);
  }
};

bool OpenHost(const std::string& path, HostFile& host, std::string& error) {
  host.descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (host.descriptor >= 0 && fstat(host.descriptor, &info) == 0) {
    host.size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  error = path + ": cannot be read";
  return false;
}

// Reads all `count` bytes at `offset`; false when they are not there.
bool ReadExactly(int descriptor, uint64_t offset, uint8_t* into, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t got =
        pread(descriptor, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Hands the `count` bytes of the file at `offset` to `take`, in order, a
// piece of at most kPieceBytes at a time; false when a read fails or `take`
// does. `take` may change the piece.
bool ForEachPiece(int descriptor, uint64_t offset, uint64_t count,
                  const std::function<bool(uint64_t at, uint8_t* piece, size_t size)>& take) {
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kPieceBytes]);
  for (uint64_t done = 0; done < count;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count - done, kPieceBytes));
    if (!ReadExactly(descriptor, offset + done, piece.get(), size) ||
        !take(offset + done, piece.get(), size)) {
      return false;
    }
    done += size;
  }
  return true;
}

// Sets to zero the bytes of the piece (`size` bytes at `at`) that lie within
// the `count` bytes at `start`.
void ZeroWithin(uint64_t at, uint8_t* piece, size_t size, uint64_t start, uint64_t count) {
  const uint64_t from = std::max(at, start);
  const uint64_t to = std::min(at + size, start + count);
  if (from < to) memset(piece + (from - at), 0, static_cast<size_t>(to - from));
}

// Puts the `count` bytes of `bytes`, which belong at `start`, over the part
// of the piece (`size` bytes at `at`) that they share with it.
void Overlay(uint64_t at, uint8_t* piece, size_t size, uint64_t start, const uint8_t* bytes,
             size_t count) {
  const uint64_t from = std::max(at, start);
  const uint64_t to = std::min(at + size, start + count);
  if (from < to) memcpy(piece + (from - at), bytes + (from - start), static_cast<size_t>(to - from));
}

// The digest of the archive's `size` bytes at `start` of the host file,
// the `entrySize` bytes at `entry` of the file counted as zeros.
bool DigestOfHost(const HostFile& host, uint64_t start, uint64_t size, uint64_t entry,
                  uint64_t entrySize, uint8_t digest[kDigestBytes]) {
  DigestRun run;
  const bool read =
      ForEachPiece(host.descriptor, start, size, [&](uint64_t at, uint8_t* piece, size_t count) {
        ZeroWithin(at, piece, count, entry, entrySize);
        run.Add(piece, count);
        return true;
      });
  run.Finish(digest);
  return read;
}

// Rewrites `count` bytes of the file at `at`, and nothing else.
bool WriteInPlace(const std::string& path, const uint8_t* data, size_t count, uint64_t at,
                  std::string& error) {
  // "r+b" opens an existing file without truncating it, which keeps the bytes around the rewritten
  // range.
  FILE* stream = fopen(path.c_str(), "r+b");
  bool written = stream != nullptr && fseeko(stream, static_cast<off_t>(at), SEEK_SET) == 0 &&
                 fwrite(data, 1, count, stream) == count && fflush(stream) == 0;
  // Closing can still report a failed write, so its result counts too. The stream is closed even
  // after an earlier step failed.
  if (stream != nullptr && fclose(stream) != 0) written = false;
  if (!written) error = path + ": cannot be written";
  return written;
}

// A slot for a new entry of `name` in its chain: the first empty or deleted
// one from its home slot, or kNoSlot when the table has none.
uint32_t FreeSlot(const std::vector<HashEntry>& table, const char* name) {
  // The mask works only for a table size that is a power of two. With 16 slots and home 14, the
  // probes go 14, 15, 0, 1 and on through 13.
  const uint32_t mask = static_cast<uint32_t>(table.size()) - 1;
  const uint32_t home = HashName(name, vcrypt::kHashTypeSlot) & mask;
  for (uint32_t step = 0; step <= mask; ++step) {
    const uint32_t slot = (home + step) & mask;
    if (table[slot].blockIndex == vformat::HASH_EMPTY ||
        table[slot].blockIndex == vformat::HASH_DELETED) {
      return slot;
    }
  }
  return kNoSlot;
}

template <typename Codec, typename Entry>
void AppendTable(const std::vector<Entry>& entries, uint32_t key, std::vector<uint8_t>& out) {
  // The start is kept as an offset because resize may move the buffer; the pointer is taken only
  // afterwards.
  const size_t start = out.size();
  const uint32_t count = static_cast<uint32_t>(entries.size());
  out.resize(start + static_cast<size_t>(vformat::TableBytes(count)));
  Codec::EncodeTable(entries.data(), count, key, out.data() + start);
}

// The layout of the archive grown by new tables and the entry at its end
// (the header and block table changed in `layout`), and its new tables in
// `tables`, stored; *entryAt is the entry's offset from the archive's start.
// False with `error` when it cannot grow.
bool GrowArchive(Layout& layout, uint64_t hostSize, uint32_t entrySize,
                 std::vector<uint8_t>& tables, uint64_t* entryAt, Signed* how,
                 std::string& error) {
  const uint32_t archiveSize = layout.header.archiveSize;
  uint32_t index = 0;
  if (layout.signatureSlot != kNoSlot &&
      layout.hashTable[layout.signatureSlot].blockIndex < layout.blockTable.size()) {
    index = layout.hashTable[layout.signatureSlot].blockIndex;
    *how = Signed::kEntryMoved;
  } else {
    index = static_cast<uint32_t>(layout.blockTable.size());
    layout.blockTable.push_back(BlockEntry{});
    uint32_t slot = layout.signatureSlot;
    *how = slot != kNoSlot ? Signed::kEntryMoved : Signed::kEntryAdded;
    if (slot == kNoSlot) slot = FreeSlot(layout.hashTable, vformat::kSignatureFile);
    if (slot == kNoSlot) {
      error = "the hash table has no free slot for the signature; rebuild the archive with "
              "vlm create --sign";
      return false;
    }
    layout.hashTable[slot] = HashEntry{HashName(vformat::kSignatureFile, vcrypt::kHashTypeA),
                                       HashName(vformat::kSignatureFile, vcrypt::kHashTypeB), 0,
                                       index};
  }
  const uint64_t hashOffset = archiveSize;
  const uint64_t blockOffset = hashOffset + layout.hashTable.size() * vformat::kEntrySize;
  const uint64_t entryOffset = blockOffset + layout.blockTable.size() * vformat::kEntrySize;
  const uint64_t newSize = entryOffset + entrySize;
  const uint64_t archiveEnd = uint64_t{layout.archiveOffset} + archiveSize;
  const uint64_t trailer = layout.trailer;
  if (hostSize < archiveEnd || hostSize - archiveEnd != trailer + layout.padding) {
    error = "the host file has changed since the archive was opened";
    return false;
  }
  // The new header takes the place of the old one, which the archive must
  // hold whole.
  if (archiveSize < vformat::kHeaderSize) {
    error = "the archive is shorter than its header";
    return false;
  }
  if (layout.archiveOffset + newSize + trailer > 0xFFFFFFFFull) {
    error = "the signed archive would exceed 4 GiB";
    return false;
  }
  layout.blockTable[index] = BlockEntry{static_cast<uint32_t>(entryOffset), entrySize, entrySize,
                                        vformat::BLOCK_EXISTS};
  vformat::ArchiveHeader& header = layout.header;
  header.archiveSize = static_cast<uint32_t>(newSize);
  header.hashTableOffset = static_cast<uint32_t>(hashOffset);
  header.blockTableOffset = static_cast<uint32_t>(blockOffset);
  header.blockTableCount = static_cast<uint32_t>(layout.blockTable.size());

  tables.clear();
  AppendTable<vformat::HashTableCodec>(layout.hashTable, HashTableKey(), tables);
  AppendTable<vformat::BlockTableCodec>(layout.blockTable, BlockTableKey(), tables);
  *entryAt = entryOffset;
  return true;
}

// Writes the grown host to `out`: the old host's bytes to the archive's old
// end with the new header over the old one, the new tables, the entry (its
// zeros, then, once the digest of the whole archive is known, its data) and
// the old trailer. Only a piece of the host is held at a time.
bool WriteGrownHost(int out, const HostFile& host, const Layout& layout,
                    const std::vector<uint8_t>& tables, uint64_t entryAt, uint32_t entrySize,
                    const EVP_PKEY* key, std::string& error) {
  const uint64_t start = layout.archiveOffset;
  const uint64_t oldEnd = start + (entryAt - tables.size());  // the new tables follow it
  uint8_t header[vformat::kHeaderSize];
  vformat::EncodeHeader(layout.header, header);
  int writeError = 0;
  const auto put = [&](const uint8_t* bytes, size_t count) {
    if (WriteAll(out, bytes, count)) return true;
    writeError = errno;
    return false;
  };
  DigestRun run;
  bool done = ForEachPiece(host.descriptor, 0, oldEnd, [&](uint64_t at, uint8_t* piece,
                                                            size_t size) {
    Overlay(at, piece, size, start, header, sizeof header);
    if (at + size > start) {
      const uint64_t skip = at < start ? start - at : 0;
      run.Add(piece + skip, static_cast<size_t>(size - skip));
    }
    return put(piece, size);
  });
  const std::vector<uint8_t> zeros(entrySize, 0);
  done = done && put(tables.data(), tables.size()) && put(zeros.data(), zeros.size());
  run.Add(tables.data(), tables.size());
  run.Add(zeros.data(), zeros.size());
  uint8_t digest[kDigestBytes];
  run.Finish(digest);
  done = done && ForEachPiece(host.descriptor, oldEnd, layout.trailer,
                              [&](uint64_t, uint8_t* piece, size_t size) { return put(piece, size); });
  if (!done) {
    error = writeError != 0 ? strerror(writeError) : "cannot be read";
    return false;
  }
  std::vector<uint8_t> entry;
  if (!SignatureEntryData(key, digest, entry, error)) return false;
  const off_t entryPlace = static_cast<off_t>(start + entryAt);
  if (pwrite(out, entry.data(), entry.size(), entryPlace) != static_cast<ssize_t>(entry.size())) {
    error = strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string SignatureEntryOverlap(HANDLE archive) {
  Layout layout;
  if (!LayoutOf(archive, layout) || layout.signatureSlot == kNoSlot) return "";
  const uint32_t index = layout.hashTable[layout.signatureSlot].blockIndex;
  if (index >= layout.blockTable.size()) return "";
  const BlockEntry& block = layout.blockTable[index];
  if ((block.flags & vformat::BLOCK_EXISTS) == 0 || block.offset == 0) return "";
  return OverlapOf(archive, layout, index, block.offset, block.fileSize);
}

// Must agree with the length SignatureEntryData produces, since FillEntry copies that data over a
// space of this size.
uint32_t SignatureEntrySize(const EVP_PKEY* key) {
  return vformat::kSignatureBytes + ModulusBytes(key);
}

DigestRun::DigestRun() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
}

DigestRun::~DigestRun() { EVP_MD_CTX_free(context_); }

void DigestRun::Add(const uint8_t* bytes, size_t count) {
  EVP_DigestUpdate(context_, bytes, count);
}

// Ends the run: the context takes no more bytes after this.
void DigestRun::Finish(uint8_t digest[kDigestBytes]) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
}

// The entry must lie within `size`, or the length of the last part would wrap. An entry of 5000
// bytes is fed as 4096 zeros and then 904.
void ArchiveDigest(const uint8_t* archive, size_t size, size_t entryOffset, size_t entrySize,
                   uint8_t digest[kDigestBytes]) {
  static const uint8_t zeros[4096] = {};
  DigestRun run;
  run.Add(archive, entryOffset);
  for (size_t left = entrySize; left > 0;) {
    const size_t part = left < sizeof zeros ? left : sizeof zeros;
    run.Add(zeros, part);
    left -= part;
  }
  run.Add(archive + entryOffset + entrySize, size - entryOffset - entrySize);
  run.Finish(digest);
}

bool SignatureEntryData(const EVP_PKEY* key, const uint8_t digest[kDigestBytes],
                        std::vector<uint8_t>& entry, std::string& error) {
  std::vector<uint8_t> signature;
  if (!SignDigest(key, digest, signature, error)) return false;
  entry.assign(vformat::kSignatureBytes, 0);
  vformat::Store32(entry.data() + vformat::kSignatureKeyIndex, 0);
  entry.insert(entry.end(), signature.begin(), signature.end());
  return true;
}

bool SignDigest(const EVP_PKEY* key, const uint8_t digest[kDigestBytes],
                std::vector<uint8_t>& signature, std::string& error) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr);
  // Goes in as the buffer's capacity and comes back as the length written, which must fill the
  // whole modulus.
  size_t length = ModulusBytes(key);
  signature.assign(length, 0);
  // EVP_PKEY_sign takes a finished digest and does not hash it again; naming MD5 puts that
  // algorithm's identifier into the PKCS #1 padding.
  const bool signedIt =
      context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1 &&
      EVP_PKEY_sign(context, signature.data(), &length, digest, kDigestBytes) == 1 &&
      length == signature.size();
  EVP_PKEY_CTX_free(context);
  if (!signedIt) {
    error = "the key cannot sign";
    return false;
  }
  // OpenSSL writes the number most significant byte first.
  std::reverse(signature.begin(), signature.end());  // least significant byte first
  return true;
}

bool SignArchive(HANDLE handle, const std::string& path, const EVP_PKEY* key, Signed* how,
                 std::string& error) {
  Layout layout;
  if (!LayoutOf(handle, layout)) {
    error = "not an open archive";
    return false;
  }
  if (layout.certificateSize != 0) {
    error = "the program is signed with a code-signing certificate, whose signature covers the "
            "archive: nothing was changed (remove that signature with osslsigncode "
            "remove-signature, sign the archive, then sign the program again)";
    return false;
  }
  HostFile host;
  if (!OpenHost(path, host, error)) return false;
  const uint64_t archiveEnd = static_cast<uint64_t>(layout.archiveOffset) + layout.header.archiveSize;
  if (archiveEnd > host.size) {
    error = path + ": changed since it was opened";
    return false;
  }
  const uint32_t entrySize = SignatureEntrySize(key);

  if (layout.signatureSlot != kNoSlot) {
    const uint32_t index = layout.hashTable[layout.signatureSlot].blockIndex;
    const BlockEntry* block = index < layout.blockTable.size() ? &layout.blockTable[index] : nullptr;
    if (block != nullptr && (block->flags & vformat::BLOCK_TRANSFORMED) == 0 &&
        block->fileSize == entrySize && block->offset != 0 &&
        static_cast<uint64_t>(block->offset) + entrySize <= layout.header.archiveSize) {
      error = OverlapOf(handle, layout, index, block->offset, entrySize);
      if (!error.empty()) {
        error += ": signing in place would overwrite them, so nothing was changed (make the "
                 "archive anew with vlm create --sign)";
        return false;
      }
      const uint64_t entry = uint64_t{layout.archiveOffset} + block->offset;
      uint8_t digest[kDigestBytes];
      if (!DigestOfHost(host, layout.archiveOffset, layout.header.archiveSize, entry, entrySize,
                        digest)) {
        error = path + ": cannot be read";
        return false;
      }
      std::vector<uint8_t> data;
      if (!SignatureEntryData(key, digest, data, error)) return false;
      *how = Signed::kInPlace;
      return WriteInPlace(path, data.data(), data.size(), entry, error);
    }
  }

  std::vector<uint8_t> tables;
  uint64_t entryAt = 0;
  if (!GrowArchive(layout, host.size, entrySize, tables, &entryAt, how, error)) return false;
  struct stat info;
  const uint32_t mode = stat(path.c_str(), &info) == 0 ? info.st_mode : NewFileMode();
  return SaveFileWith(
      path,
      [&](int out, std::string& why) {
        if (WriteGrownHost(out, host, layout, tables, entryAt, entrySize, key, why)) return true;
        why = path + ": " + why;
        return false;
      },
      mode, error);
}

}  // namespace vsign
