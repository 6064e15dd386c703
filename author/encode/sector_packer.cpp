// The per-sector packer: runs the requested methods' encoders in the order
// of the method table (pack_methods.h) and keeps a block only when it is
// shorter than the sector.
#include "encode.h"
#include "pack_methods.h"

namespace vencode {
namespace {

// The smallest dictionary whose window covers the data (at least 4 bits).
uint32_t DictionaryBitsFor(size_t size) {
  uint32_t bits = 4;
  while (bits < 6 && size > (64u << bits)) ++bits;
  return bits;
}

bool EncodeSound(uint32_t channels, const uint8_t* pcm, size_t size, const PackOptions& options,
                 std::vector<uint8_t>& codes, std::vector<uint8_t>* reconstruction) {
  AdpcmOptions sound;
  sound.channels = channels;
  sound.magnitudeBits = options.adpcmMagnitudeBits;
  return AdpcmEncode(pcm, size, sound, codes, reconstruction);
}

}  // namespace

bool EncodeAdpcmMono(const uint8_t* data, size_t size, uint8_t, const PackOptions& options,
                     std::vector<uint8_t>& out) {
  return EncodeSound(1, data, size, options, out, nullptr);
}

bool EncodeAdpcmStereo(const uint8_t* data, size_t size, uint8_t, const PackOptions& options,
                       std::vector<uint8_t>& out) {
  return EncodeSound(2, data, size, options, out, nullptr);
}

bool ReconstructAdpcmMono(const uint8_t* pcm, size_t size, const PackOptions& options,
                          std::vector<uint8_t>& out) {
  std::vector<uint8_t> codes;
  return EncodeSound(1, pcm, size, options, codes, &out);
}

bool ReconstructAdpcmStereo(const uint8_t* pcm, size_t size, const PackOptions& options,
                            std::vector<uint8_t>& out) {
  std::vector<uint8_t> codes;
  return EncodeSound(2, pcm, size, options, codes, &out);
}

bool EncodeHuffmanMethod(const uint8_t* data, size_t size, uint8_t applied,
                         const PackOptions& options, std::vector<uint8_t>& out) {
  // Sound codes start from the table of their width; other data tries the
  // adaptive table and the general and text tables.
  const uint32_t soundBits = (applied & kCompSoundBits) != 0 ? options.adpcmMagnitudeBits : 0;
  std::vector<uint32_t> tables = {0, 1, 2, 3};
  if (soundBits >= 3 && soundBits <= 5) tables = {0, 6 + (soundBits - 3)};
  out.clear();
  for (uint32_t table : tables) {
    std::vector<uint8_t> candidate;
    HuffmanEncode(data, size, table, candidate);
    if (out.empty() || candidate.size() < out.size()) out.swap(candidate);
  }
  return true;
}

bool EncodeImplodeMethod(const uint8_t* data, size_t size, uint8_t, const PackOptions& options,
                         std::vector<uint8_t>& out) {
  out.clear();
  for (uint8_t literals = 0; literals <= 1; ++literals) {
    ImplodeOptions implode;
    implode.literals = literals;
    implode.dictionaryBits = DictionaryBitsFor(size);
    implode.level = options.implodeLevel;
    std::vector<uint8_t> candidate;
    if (!ImplodeEncode(data, size, implode, candidate)) continue;
    if (out.empty() || candidate.size() < out.size()) out.swap(candidate);
  }
  return !out.empty();
}

bool EncodeZstdMethod(const uint8_t* data, size_t size, uint8_t, const PackOptions& options,
                      std::vector<uint8_t>& out) {
  return ZstdEncode(data, size, options.zstdLevel, out);
}

size_t PackSector(uint8_t methods, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                  const PackOptions& options) {
  out.assign(data, data + size);
  if (size < 2) return out.size();  // nothing can be shorter than the sector
  // A method asked for drops the ones it excludes (zstd: Huffman, implode).
  for (const CompMethod& method : kCompMethods) {
    if ((methods & method.bit) != 0) methods = static_cast<uint8_t>(methods & ~method.excludes);
  }
  std::vector<uint8_t> current(data, data + size);
  uint8_t applied = 0;
  bool soundTried = false;
  for (uint32_t i = 0; i < kCompMethodCount; ++i) {
    const CompMethod& method = kCompMethods[i];
    if ((methods & method.bit) == 0) continue;
    const bool sound = method.soundChannels != 0;
    // One sound coding at most: the first asked for (mono before stereo).
    if (sound && soundTried) continue;
    soundTried = soundTried || sound;
    std::vector<uint8_t> coded;
    if (!kEncodeMethods[i].encode(current.data(), current.size(), applied, options, coded)) {
      continue;
    }
    // Sound coding (lossy) is kept whenever it fits: every decoding step
    // gets the sector's size as its capacity, so codes longer than the
    // sector (short runs of samples, with their header and control codes)
    // could not be unpacked again. The other methods only where they make
    // the data smaller.
    const bool keep = sound ? coded.size() <= size : !coded.empty() && coded.size() < current.size();
    if (!keep) continue;
    current.swap(coded);
    applied = static_cast<uint8_t>(applied | method.bit);
  }

  // A block as long as the sector would read as stored: it must be shorter.
  if (applied == 0 || current.size() + 1 >= size) return out.size();
  out.clear();
  out.push_back(applied);
  out.insert(out.end(), current.begin(), current.end());
  return out.size();
}

std::string MethodSetName(uint8_t bits) {
  std::string name;
  for (const CompMethod& method : kCompMethods) {
    if ((bits & method.bit) == 0) continue;
    if (!name.empty()) name += '+';
    name += method.name;
  }
  return name;
}

std::vector<uint8_t> Unpacked(uint8_t methodByte, const uint8_t* data, size_t size,
                              const PackOptions& options) {
  for (uint32_t i = 0; i < kCompMethodCount; ++i) {
    std::vector<uint8_t> sound;
    if ((methodByte & kCompMethods[i].bit) != 0 && kEncodeMethods[i].reconstruct != nullptr &&
        kEncodeMethods[i].reconstruct(data, size, options, sound)) {
      return sound;
    }
  }
  return std::vector<uint8_t>(data, data + size);
}

}  // namespace vencode
