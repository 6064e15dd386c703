// Writes the seed corpus of fuzz_archive_read into the folder given:
// archives from the writer, small ones for each sector shift, placement and
// cipher and two large ones, each holding one file for every way of packing
// (read_names.h, which follows the method table).
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "fuzz_files.h"
#include "read_names.h"
#include "sector_packers.h"
#include "vapi.h"

namespace {

// Whole lines are added until there is enough, then the end is cut to size. The number in the line
// runs from 0 to 12 and starts again, so longer texts repeat.
std::vector<uint8_t> Text(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "sector " + std::to_string(i % 13) + " of the file\r\n";
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Samples are stored low byte first; an odd size would leave the last byte 0. The sine runs over
// the byte offset, so one wave takes about 69 bytes, or 35 samples.
std::vector<uint8_t> Sound(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int16_t sample = static_cast<int16_t>(7000 * sin(static_cast<double>(i) / 11.0));
    data[i] = static_cast<uint8_t>(sample);
    // Made unsigned before the shift to keep a negative sample's bit pattern: -2 is 0xFFFE and is
    // stored as FE FF.
    data[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
  }
  return data;
}

bool Seed(vfuzz::SeedCorpus& corpus) {
  vencode::ImplodeOptions binary;
  binary.dictionaryBits = 4;
  vencode::ImplodeOptions text;
  text.literals = 1;
  text.dictionaryBits = 6;
  const std::vector<vfuzzread::SeedFile> seedFiles = vfuzzread::SeedFiles();
  std::vector<vwriter::SectorPacker> packers;
  for (const vfuzzread::SeedFile& seed : seedFiles) {
    switch (seed.packing) {
      case vfuzzread::Packing::kStored:
        packers.push_back({});
        break;
      case vfuzzread::Packing::kImplodedBinary:
        packers.push_back(vwriter::ImplodePacker(binary));
        break;
      case vfuzzread::Packing::kImplodedText:
        packers.push_back(vwriter::ImplodePacker(text));
        break;
      case vfuzzread::Packing::kMethods:
        packers.push_back(vwriter::MultiMethodPacker(seed.methods));
        break;
      case vfuzzread::Packing::kUnknownMethod:  // any shorter bytes: the first half
        packers.push_back({vfuzzread::kUnknownMethod,
                           [](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
                             out.assign(data, data + size / 2);
                             return size >= 2;
                           }});
        break;
    }
  }
  // One archive: the files of read_names.h, each of `size(i)` bytes (the
  // last one empty).
  const auto archive = [&](const std::string& name, uint32_t shift, size_t prefix, int cipher,
                           uint32_t hashCount, size_t (*size)(size_t)) {
    std::vector<vwriter::ArchiveFile> files;
    for (size_t i = 0; i < seedFiles.size(); ++i) {
      const vfuzzread::SeedFile& seed = seedFiles[i];
      vwriter::ArchiveFile file;
      file.name = seed.name;
      const size_t bytes = i + 1 == seedFiles.size() ? 0 : size(i);
      file.data = seed.sound ? Sound(bytes) : Text(bytes);
      if (packers[i].pack) file.options.packer = &packers[i];
      file.options.encrypt = cipher != 0;
      file.options.fixKey = cipher == 2;
      files.push_back(file);
    }
    vwriter::WriterOptions options;
    options.sectorShift = shift;
    options.hashTableCount = hashCount;
    options.prefix.assign(prefix, 'M');
    options.trailingBytes = prefix != 0 ? 24 : 0;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vwriter::WriteArchive(files, options, bytes, error)) {
      fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
      return false;
    }
    return vfuzz::AddSeed(corpus, name, bytes);
  };
  // Small ones, of files of one to five sectors of the smaller size (every
  // read of a packed sector unpacks it whole, so small files keep each input
  // fast), for each sector shift, placement and cipher.
  for (uint32_t shift : {0u, 2u}) {
    for (size_t prefix : {0u, 600u}) {
      for (int cipher = 0; cipher < 3; ++cipher) {
        const std::string name = "shift" + std::to_string(shift) + "-prefix" +
                                 std::to_string(prefix) + "-cipher" + std::to_string(cipher) + ".vlm";
        if (!archive(name, shift, prefix, cipher, 0, [](size_t i) { return 300 + 150 * i; })) {
          return false;
        }
      }
    }
  }
  // Large ones, so that inputs of hundreds of kilobytes are fuzzed from the
  // start: a hash table of 16384 slots (256 KB), and a stored file of 300 KB
  // beside the small packed ones (reading it costs a copy).
  if (!archive("large-hash-table.vlm", 1, 0, 1, 16384, [](size_t i) { return 300 + 150 * i; })) {
    return false;
  }
  if (!archive("large-stored-file.vlm", 3, 0, 1, 0,
               [](size_t i) { return i == 0 ? size_t{300000} : 300 + 150 * i; })) {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return vfuzz::SeederMain(argc, argv, Seed); }
