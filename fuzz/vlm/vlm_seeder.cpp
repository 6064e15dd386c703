// Writes the seed corpus of fuzz_vlm into the folder given: small archives
// of every packing whose names lead through folders, into the planted links
// and out of the output folder, one whose stored file runs past the
// archive's end, and one large archive (a hash table of 16384 slots, 40
// files in 20 folders and a stored file of 300 KB: close to 600 KB) so that
// large tables and name lists are fuzzed from the start.
#include <stdio.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "comp/comp.h"
#include "file/format.h"
#include "fuzz_files.h"
#include "sector_packers.h"
#include "vapi.h"
#include "vlm_names.h"

namespace {

std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  std::string text;
  for (uint32_t i = seed; text.size() < size; ++i)
    text += "line " + std::to_string(i % 17) + " of a file\r\n";
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

vwriter::ArchiveFile File(const std::string& name, std::vector<uint8_t> data,
                          const vwriter::SectorPacker* packer, bool encrypt) {
  vwriter::ArchiveFile file;
  file.name = name;
  file.data = std::move(data);
  file.options.packer = packer;
  file.options.encrypt = encrypt;
  return file;
}

// The archive's bytes; false, said on standard error, when the writer fails.
bool Make(const std::string& name, const std::vector<vwriter::ArchiveFile>& files,
          const vwriter::WriterOptions& options, std::vector<uint8_t>& bytes) {
  std::string error;
  if (vwriter::WriteArchive(files, options, bytes, error)) return true;
  fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
  return false;
}

bool Save(vfuzz::SeedCorpus& corpus, const std::string& name,
          const std::vector<vwriter::ArchiveFile>& files, const vwriter::WriterOptions& options) {
  std::vector<uint8_t> bytes;
  return Make(name, files, options, bytes) && vfuzz::AddSeed(corpus, name, bytes);
}

// The archive with its first stored file's size raised to the archive's
// size: the file's sectors run past the archive's end (the block table,
// which the writer puts last, is enciphered, so mutations seldom get there).
bool SaveStoredPastEnd(vfuzz::SeedCorpus& corpus, const std::string& name,
                       const std::vector<vwriter::ArchiveFile>& files,
                       const vwriter::WriterOptions& options) {
  std::vector<uint8_t> bytes;
  if (!Make(name, files, options, bytes)) return false;
  const vformat::ArchiveHeader header = vformat::DecodeHeader(bytes.data());
  std::vector<vformat::BlockEntry> blocks(header.blockTableCount);
  uint8_t* table = bytes.data() + header.blockTableOffset;
  vformat::DecodeBlockTable(table, header.blockTableCount, blocks.data());
  for (vformat::BlockEntry& block : blocks) {
    if ((block.flags & vformat::BLOCK_TRANSFORMED) == 0 && block.fileSize != 0) {
      block.fileSize = header.archiveSize;
      break;
    }
  }
  vformat::EncodeBlockTable(blocks.data(), header.blockTableCount, table);
  return vfuzz::AddSeed(corpus, name, bytes);
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  // Imploded, and each method set of the method table.
  std::vector<vwriter::SectorPacker> packers = {vwriter::ImplodePacker()};
  for (const uint8_t methods : kCompMethodSets.bytes) {
    if (methods != 0) packers.push_back(vwriter::MultiMethodPacker(methods));
  }
  const std::string link = vfuzzvlm::kFolderLink;
  const std::string names[] = {"readme.txt",
                               "data\\table.bin",
                               "data\\deep\\sound.wav",
                               link + "\\through.txt",
                               vfuzzvlm::kFileLink,
                               "..\\up.txt",
                               "\\root.txt"};
  for (uint32_t shift : {0u, 3u}) {
    for (int cipher = 0; cipher < 2; ++cipher) {
      std::vector<vwriter::ArchiveFile> files;
      for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const vwriter::SectorPacker* packer = i % 4 == 0 ? nullptr : &packers[i % packers.size()];
        files.push_back(
            File(names[i], Text(300 + 900 * i, static_cast<uint32_t>(i)), packer, cipher != 0));
      }
      vwriter::WriterOptions options;
      options.sectorShift = shift;
      const std::string name =
          "small-shift" + std::to_string(shift) + "-cipher" + std::to_string(cipher) + ".vlm";
      if (!Save(corpus, name, files, options)) return false;
      if (shift == 0 && cipher == 0 &&
          !SaveStoredPastEnd(corpus, "stored-file-past-the-archive-end.vlm", files, options)) {
        return false;
      }
    }
  }
  // The large one: a hash table of 16384 slots (256 KB), 40 files in 20
  // folders, packed in turn, and one stored file of 300 KB. Each file that
  // vlm extracts costs a replacement on disk, so the count stays low enough
  // for the input to take a few milliseconds.
  std::vector<vwriter::ArchiveFile> files;
  for (uint32_t i = 0; i < 40; ++i) {
    const vwriter::SectorPacker* packer = i % 3 == 0 ? nullptr : &packers[i % packers.size()];
    files.push_back(File("folder" + std::to_string(i % 20) + "\\file" + std::to_string(i) + ".txt",
                         Text(50 + i % 300, i), packer, i % 2 == 0));
  }
  files.push_back(File("large.bin", Text(300000, 3), nullptr, false));
  vwriter::WriterOptions options;
  options.sectorShift = 3;
  options.hashTableCount = 16384;
  return Save(corpus, "large.vlm", files, options);
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
