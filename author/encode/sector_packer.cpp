// The per-sector packer: applies the requested methods in the order of the
// method table and keeps a block only when it is shorter than the sector.
#include "encode.h"
#include "vapi.h"

namespace vencode {
namespace {

// The smallest dictionary whose window covers the data (at least 4 bits).
uint32_t DictionaryBitsFor(size_t size) {
  uint32_t bits = 4;
  while (bits < 6 && size > (64u << bits)) ++bits;
  return bits;
}

// Replaces `data` by `candidate` when that is shorter; true when it did.
bool KeepIfSmaller(std::vector<uint8_t>& data, std::vector<uint8_t>& candidate) {
  if (candidate.empty() || candidate.size() >= data.size()) return false;
  data.swap(candidate);
  return true;
}

}  // namespace

size_t PackSector(uint8_t methods, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                  const PackOptions& options) {
  out.assign(data, data + size);
  if (size < 2) return out.size();  // nothing can be shorter than the sector
  std::vector<uint8_t> current(data, data + size);
  uint8_t applied = 0;

  uint32_t soundBits = 0;
  if (methods & (VCOMP_ADPCM_MONO | VCOMP_ADPCM_STEREO)) {
    const bool mono = (methods & VCOMP_ADPCM_MONO) != 0;
    AdpcmOptions sound;
    sound.channels = mono ? 1 : 2;
    sound.magnitudeBits = options.adpcmMagnitudeBits;
    std::vector<uint8_t> coded;
    // Every decoding step gets the sector's size as its capacity, so sound
    // codes that come out longer than the sector (short runs of samples,
    // with their header and control codes) could not be unpacked again.
    if (AdpcmEncode(current.data(), current.size(), sound, coded) && coded.size() <= size) {
      current.swap(coded);
      applied |= mono ? VCOMP_ADPCM_MONO : VCOMP_ADPCM_STEREO;
      soundBits = sound.magnitudeBits;
    }
  }

  if (methods & VCOMP_HUFFMAN) {
    // Sound codes start from the table of their width; other data tries the
    // adaptive table and the general and text tables.
    std::vector<uint32_t> tables = {0, 1, 2, 3};
    if (soundBits >= 3 && soundBits <= 5) tables = {0, 6 + (soundBits - 3)};
    std::vector<uint8_t> best;
    for (uint32_t table : tables) {
      std::vector<uint8_t> candidate;
      HuffmanEncode(current.data(), current.size(), table, candidate);
      if (best.empty() || candidate.size() < best.size()) best.swap(candidate);
    }
    if (KeepIfSmaller(current, best)) applied |= VCOMP_HUFFMAN;
  }

  if (methods & VCOMP_IMPLODE) {
    std::vector<uint8_t> best;
    for (uint8_t literals = 0; literals <= 1; ++literals) {
      ImplodeOptions implode;
      implode.literals = literals;
      implode.dictionaryBits = DictionaryBitsFor(current.size());
      implode.level = options.implodeLevel;
      std::vector<uint8_t> candidate;
      if (!ImplodeEncode(current.data(), current.size(), implode, candidate)) continue;
      if (best.empty() || candidate.size() < best.size()) best.swap(candidate);
    }
    if (KeepIfSmaller(current, best)) applied |= VCOMP_IMPLODE;
  }

  // A block as long as the sector would read as stored: it must be shorter.
  if (applied == 0 || current.size() + 1 >= size) return out.size();
  out.clear();
  out.push_back(applied);
  out.insert(out.end(), current.begin(), current.end());
  return out.size();
}

}  // namespace vencode
