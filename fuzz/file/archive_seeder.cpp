// Writes the seed corpus of fuzz_archive_open into the folder given: small
// archives made by the writer with each of its options, a large one, and in
// Windows programs as a code signer leaves them.
#include <stdio.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "fuzz_files.h"
#include "writer_fixture.h"
#include "file/format.h"
#include "signed_image.h"

namespace {

vwriter::ArchiveFile File(const std::string& name, const std::string& text) {
  vwriter::ArchiveFile file;
  file.name = name;
  file.data.assign(text.begin(), text.end());
  return file;
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  const vwriter::SectorPacker halve = vwritertest::Halver();

  struct ArchiveSeed {
    const char* name;
    uint32_t shift;
    uint32_t hashCount;
    size_t prefix;
    uint32_t trailer;
    bool encrypt;
    bool fixKey;
    bool packed;
  };
  const ArchiveSeed seeds[] = {
      {"plain", 3, 0, 0, 0, false, false, false},
      {"small-sectors", 0, 0, 0, 0, false, false, false},
      {"enciphered", 0, 0, 0, 0, true, false, false},
      {"fixed-key-behind-prefix", 1, 0, 700, 24, true, true, false},
      {"full-table", 3, 8, 0, 0, false, false, false},
      {"packed", 0, 0, 0, 0, true, false, true},
  };
  for (const ArchiveSeed& seed : seeds) {
    vwriter::WriterOptions options;
    options.sectorShift = seed.shift;
    options.hashTableCount = seed.hashCount;
    options.prefix.assign(seed.prefix, 'M');
    options.trailingBytes = seed.trailer;
    options.deletedNames = {"gone.txt"};
    std::vector<vwriter::ArchiveFile> files = {
        File("readme.txt", "read me"), File("data\\big.bin", std::string(1500, 'b')),
        File("empty", ""), File("packed.bin", std::string(1200, 'p'))};
    vwriter::ArchiveFile variant = File("variant.txt", "one");
    variant.options.variant = 1;
    vwriter::ArchiveFile absent = File("absent.txt", "none");
    absent.options.exists = false;
    files.push_back(variant);
    files.push_back(absent);
    for (auto& file : files) {
      file.options.encrypt = seed.encrypt;
      file.options.fixKey = seed.fixKey;
      if (seed.packed || file.name == "packed.bin") file.options.packer = &halve;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vwriter::WriteArchive(files, options, bytes, error)) {
      fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
      return false;
    }
    if (!vfuzz::AddSeed(corpus, std::string(seed.name) + ".vlm", bytes)) return false;
  }
  // A large one: 3000 files in a hash table of 32768 slots (512 KB) and a
  // name list of 3000 lines, 600 KB in all.
  {
    std::vector<vwriter::ArchiveFile> files = {File("readme.txt", "read me")};
    for (int i = 0; i < 3000; ++i) {
      files.push_back(File("data\\" + std::to_string(i % 50) + "\\file" + std::to_string(i), "x"));
    }
    vwriter::WriterOptions options;
    options.hashTableCount = 32768;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vwriter::WriteArchive(files, options, bytes, error)) {
      fprintf(stderr, "large: %s\n", error.c_str());
      return false;
    }
    if (!vfuzz::AddSeed(corpus, "large-tables.vlm", bytes)) return false;
  }
  // In a Windows program signed after the archive was appended, with its
  // trailer, and once more with the signature removed (the padding kept).
  const vimagetest::ImageHead head;
  vwriter::WriterOptions options;
  options.prefix = vimagetest::MakeImageHead(head);
  options.trailingBytes = vformat::kTrailerSize;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!vwriter::WriteArchive({File("readme.txt", "read me!")}, options, bytes, error)) {
    fprintf(stderr, "code-signed: %s\n", error.c_str());
    return false;
  }
  const uint32_t table = vimagetest::SignImage(bytes, head, 64);
  if (!vfuzz::AddSeed(corpus, "code-signed.exe", bytes)) return false;
  vimagetest::UnsignImage(bytes, head, table);
  return vfuzz::AddSeed(corpus, "code-signature-removed.exe", bytes);
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
