// The archive writer: builds a whole archive (optionally behind a prefix of
// other bytes, such as an executable) from a list of named files.
//
// Layout it writes: [prefix padded to 512] header, each file's data in list
// order (large stored files at aligned offsets when asked), the hash table, the block table, [24 trailing bytes]. It stores no
// time or other outside state: the same files and options always give the
// same bytes, whether they are built in memory (WriteArchive) or streamed
// file by file into a sink (StreamArchive).
//
// Packing plugs in per sector: a SectorPacker names its method value and
// turns one sector into its packed form. A sector whose packed form is not
// smaller than the sector stays stored as it is, as the reader expects.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_sink.h"

namespace vwriter {

struct SectorPacker {
  // The method field of the block flags (BLOCK_IMPLODE, BLOCK_COMPRESS, ...).
  uint32_t method = 0;
  // Packs `size` bytes into `out` (cleared by the writer first). Returning
  // false keeps the sector stored.
  std::function<bool(const uint8_t* data, size_t size, std::vector<uint8_t>& out)> pack;
};

struct FileOptions {
  bool encrypt = false;  // encipher the sectors (and the sector offset table)
  bool fixKey = false;   // adjust the key by offset and size (BLOCK_FIX_KEY)
  uint32_t variant = 0;  // 0 is the default entry, the one the library finds
  const SectorPacker* packer = nullptr;  // null: stored in plain sectors
  // False writes an entry whose block lacks BLOCK_EXISTS: a name that is
  // there but cannot be opened.
  bool exists = true;
};

struct ArchiveFile {
  std::string name;  // as looked up: '\' between folders
  std::vector<uint8_t> data;
  FileOptions options;
};

// The largest sector shift that the authoring kit makes or bundles for the
// runner: 512 << 15 is 16 MiB. The 32-bit runner reserves a buffer of one
// sector when it opens the archive (vellum/file/archive_open.cpp), and
// while it reads a packed sector too large for one run two more (the
// stored sector and a scratch area to unpack it in): 48 MiB at this bound,
// pieces a 32-bit process gets wherever it runs. Past it, one piece of 32
// MiB and more is not sure to be had in a 2 GiB address space that the
// system's libraries cut up (under Wine 550 MB came in one piece, 700 MB
// did not, and shift 21 asks for 1 GiB: the fatal memory report at open).
// The writer itself takes any shift of the format (vformat::kMaxSectorShift),
// so that the reader's tests can have them.
constexpr uint32_t kRunnerSectorShiftLimit = 15;

// "" when an archive with sectors of 512 << `shift` bytes is within
// kRunnerSectorShiftLimit; else the reason, in one line.
std::string RunnerSectorShiftProblem(uint32_t shift);

struct WriterOptions {
  uint32_t sectorShift = 3;     // sector size 512 << shift; 0 to 21 (see above)
  uint32_t hashTableCount = 0;  // 0: fit the entries; else rounded up to a power of two
  // Bytes before the archive in the host file; zero bytes pad them to the
  // next multiple of 512, where the archive starts.
  std::vector<uint8_t> prefix;
  // Or, when not 0, so many bytes of prefix that StreamArchive takes from
  // its source (FileSource::ReadPrefix) a piece at a time; `prefix` is then
  // not used.
  uint64_t sourcePrefixSize = 0;
  uint32_t trailingBytes = 0;   // 0 or 24 bytes after the archive
  bool nameList = true;         // store the names in vformat::kNameListFile
  // Names whose chains get a deleted slot (HASH_DELETED) before the files are
  // placed, as an archive that had a file removed has.
  std::vector<std::string> deletedNames;
  // Bytes of a "(signature)" entry to reserve (stored, plain, zero-filled,
  // after every other file and out of the name list) for a signer to fill;
  // 0 for none, else more than 8.
  uint32_t signatureSize = 0;
  // 0: each file's data follows the one before. Else the data of every
  // stored file (no packer) of kAlignedFileSize bytes and more starts at a
  // multiple of this many bytes in the host file, zero bytes filling the
  // gap before it, so that a reader's copy of it runs from aligned places;
  // smaller files stay packed together. A power of two of 512 and more.
  uint32_t largeFileAlignment = 0;
};

// The smallest file that WriterOptions::largeFileAlignment places.
constexpr uint64_t kAlignedFileSize = 64u << 10;
// The alignment vlm gives large files unless told not to: a page.
constexpr uint32_t kDefaultFileAlignment = 4096;

// A file to be streamed: its name, options and size; its bytes come from a
// FileSource.
struct ArchiveEntry {
  std::string name;  // as looked up: '\' between folders
  uint64_t size = 0;
  FileOptions options;
};

// Hands StreamArchive the bytes of each entry: the entries in list order,
// each once, its bytes in order.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Starts entry `index`, whose `size` bytes then follow through Read.
  virtual bool Open(size_t index, std::string& error) = 0;
  // The next `count` bytes of the open entry, every one of them.
  virtual bool Read(uint8_t* into, size_t count, std::string& error) = 0;
  // Ends the open entry; false when it turns out to hold more than its size.
  virtual bool Close(std::string& error) = 0;
  // The next `count` bytes of the prefix (WriterOptions::sourcePrefixSize),
  // every one of them; its pieces come in order, before any entry opens.
  // A source without a prefix fails.
  virtual bool ReadPrefix(uint8_t* into, size_t count, std::string& error);
};

// Where the parts of a streamed host file lie.
struct ArchivePlace {
  uint64_t archiveStart = 0;    // the header, in the host file
  uint32_t archiveSize = 0;
  uint64_t signatureStart = 0;  // the reserved "(signature)" data; 0 without one
};

// The checks StreamArchive makes before it writes a byte (WriteArchive's
// reasons but 4 GiB exceeded): false with the reason.
bool CanWriteArchive(const std::vector<ArchiveEntry>& entries, const WriterOptions& options,
                     std::string& error);

// Writes the host file into `sink` as it reads the files: the prefix, room
// for the header, each file's sectors as they come (packed and enciphered
// one at a time), the name list and signature entry, the tables, and then
// the header in its room and the trailer. Memory stays bounded whatever the
// input: one buffer of 1 MB or a sector, whichever is more (never more than
// the file), a packed file's sector offset table, and the names and table
// entries. The bytes are those WriteArchive gives for the same files. False
// with a one-line reason in `error` (WriteArchive's, or the source's or
// "the archive cannot be written" when the sink fails); `place`, when given,
// is filled on success.
bool StreamArchive(const std::vector<ArchiveEntry>& entries, FileSource& source,
                   const WriterOptions& options, ArchiveSink& sink, ArchivePlace* place,
                   std::string& error);

// Builds the host file's bytes into `out`. Returns false with a one-line
// reason in `error` for options or files that cannot be written (bad shift,
// a table too small, the same name and variant twice, 4 GiB exceeded, a
// packer failure is not one: that sector is stored).
bool WriteArchive(const std::vector<ArchiveFile>& files, const WriterOptions& options,
                  std::vector<uint8_t>& out, std::string& error);

// WriteArchive, then the bytes to `path` (a path of the platform's own form).
bool WriteArchiveFile(const std::string& path, const std::vector<ArchiveFile>& files,
                      const WriterOptions& options, std::string& error);

// The hash table size WriteArchive uses for `entries` entries when none is
// given: the smallest power of two that keeps the table at most 3/4 full,
// at least 4.
uint32_t FittingHashTableCount(uint32_t entries);

}  // namespace vwriter
