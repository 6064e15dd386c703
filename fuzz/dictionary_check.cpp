// Checks the fuzz targets' dictionaries against the code they were taken
// from: each dictionary must hold the tokens made here from the format's
// constants, the method table, the decoders' formats (zstd's from zstd.h)
// and the fuzzers' own names, and the command list's dictionary must hold
// every word of the runner's command table, and no token ending in a blank
// that the table does not take as a word.
// Prints each token that is missing and exits 1; 0 when all are there.
#include <stdio.h>
#include <zstd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "comp/adpcm_format.h"
#include "comp/comp.h"
#include "comp/huffman_tree.h"
#include "comp/implode_format.h"
#include "command_table.h"
#include "delta/delta_format.h"
#include "file/format.h"
#include "file/image_format.h"
#include "list_archive.h"
#include "vlm_names.h"

namespace {

using Tokens = std::vector<std::string>;

// The values of a libFuzzer dictionary: each line name="value" or "value"
// (\\, \" and \xHH escaped); comments and blank lines left out. False, with
// the line, when one is neither.
bool ReadDictionary(const std::string& path, std::set<std::string>& values, std::string& bad) {
  std::ifstream stream(path);
  if (!stream) {
    bad = "cannot read the file";
    return false;
  }
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The value runs from the first quote of the line to the last, so a name before it is skipped
    // and escaped quotes stay inside: k="a\"b" gives a"b. A line with one quote has open == close
    // and is refused.
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close == open) {
      bad = line;
      return false;
    }
    std::string value;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\') {
        // Each escape must end before the closing quote. In "a\" the backslash is followed by the
        // closing quote itself, so no branch takes it and the line is reported as bad.
        value += line[i];
      } else if (i + 1 < close && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        value += line[++i];
      } else if (i + 3 < close && line[i + 1] == 'x') {
        value += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        // With the loop's own step this passes the four characters of \xHH: \x41 adds one byte,
        // 0x41.
        i += 3;
      } else {
        bad = line;
        return false;
      }
    }
    values.insert(value);
  }
  return true;
}

// The format's own store function lays out the bytes, so a token matches what the archive code
// writes. The explicit length keeps zero bytes, which would otherwise end the string early.
std::string Word16(uint32_t value) {
  uint8_t bytes[2];
  vformat::Store16(bytes, static_cast<uint16_t>(value));
  return std::string(reinterpret_cast<char*>(bytes), 2);
}

std::string Word32(uint32_t value) {
  uint8_t bytes[4];
  vformat::Store32(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

// The count form makes value 0 a one-byte token rather than an empty string.
std::string Byte(uint32_t value) { return std::string(1, static_cast<char>(value)); }

Tokens MethodSets() {
  Tokens tokens;
  for (const uint8_t methods : kCompMethodSets.bytes) {
    if (methods != 0) tokens.push_back(Byte(methods));
  }
  return tokens;
}

// Pairs each literal mode with each dictionary size, both ends of the range included, as two
// bytes: the mode first, then the bits.
Tokens ImplodeHeaders() {
  Tokens tokens;
  for (const uint8_t literals : {vimplode::kLiteralsPlain, vimplode::kLiteralsCoded}) {
    for (uint32_t bits = vimplode::kMinDictionaryBits; bits <= vimplode::kMaxDictionaryBits; ++bits)
      tokens.push_back(Byte(literals) + Byte(bits));
  }
  return tokens;
}

// The zstd method's frames (zstd.h): a frame's magic number, and a
// skippable frame's.
Tokens ZstdTokens() { return {Word32(ZSTD_MAGICNUMBER), Word32(ZSTD_MAGIC_SKIPPABLE_START)}; }

Tokens DeltaTokens() {
  return {Word32(vdelta::kDeltaMagic), Word16(vdelta::kDeltaVersion), Word16(vdelta::kCodecPrefix),
          Word16(vdelta::kCodecCopyAdd), Word32(ZSTD_MAGICNUMBER)};
}

Tokens ArchiveTokens() {
  const vformat::HashEntry empty{vformat::HASH_EMPTY, vformat::HASH_EMPTY, vformat::HASH_EMPTY,
                                 vformat::HASH_EMPTY};
  uint8_t slot[vformat::kEntrySize];
  // The empty entry goes through the table encoder as a table of one, so the token holds the
  // encoded bytes and not the plain HASH_EMPTY values.
  vformat::EncodeHashTable(&empty, 1, slot);
  return {Word32(vformat::kArchiveMagic),
          Word32(vformat::kHeaderSize),
          Word16(vformat::kMaxSectorShift),
          Word16(vformat::kMaxSectorShift + 1),
          std::string(reinterpret_cast<char*>(slot), sizeof slot),
          Word32(static_cast<uint32_t>(vformat::SectorTableBytes(1))),
          Word32(static_cast<uint32_t>(vformat::SectorTableBytes(2))),
          vformat::kNameListFile,
          vformat::kSignatureFile};
}

// A Windows program's marks that the header search reads (the host of a
// code-signed patch).
Tokens ImageTokens() {
  return {std::string(reinterpret_cast<const char*>(vimage::kDosMagic), sizeof vimage::kDosMagic),
          std::string(reinterpret_cast<const char*>(vimage::kImageSignature),
                      sizeof vimage::kImageSignature),
          Word16(vimage::kMagic32), Word16(vimage::kMagic64)};
}

Tokens Join(std::initializer_list<Tokens> parts) {
  Tokens all;
  for (const Tokens& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Printable form of a token for the report.
std::string Shown(const std::string& token) {
  std::string shown;
  for (const char c : token) {
    const uint8_t byte = static_cast<uint8_t>(c);
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", byte);
    // A backslash is shown as \x5c, so that in the report a backslash always starts an escape.
    shown += byte >= 0x20 && byte < 0x7F && c != '\\' ? std::string(1, c) : std::string(hex);
  }
  return shown;
}

Tokens CommandWords() {
  Tokens tokens;
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) tokens.push_back(vpatch::kCommandTable[i].word);
  return tokens;
}

}  // namespace

int main() {
  Tokens listFiles;
  for (const auto& file : vfuzzlist::kFiles) listFiles.push_back(file.first);
  Tokens huffmanTables;
  for (uint32_t table = 0; table < kHuffTableCount; ++table) huffmanTables.push_back(Byte(table));
  Tokens adpcm = {Byte(vadpcm::kRepeatSample), Byte(vadpcm::kRaiseStep), Byte(vadpcm::kLowerStep),
                  Byte(vadpcm::kSignBit)};
  for (uint32_t bits = 1; bits <= vadpcm::kMaxMagnitudeBits; ++bits) adpcm.push_back(Byte(0) + Byte(bits));
  Tokens blockFlags = {Word32(vformat::kSignatureBytes), vformat::kSignatureFile};
  for (const uint32_t flag : {vformat::BLOCK_EXISTS, vformat::BLOCK_ENCRYPTED, vformat::BLOCK_FIX_KEY,
                              vformat::BLOCK_IMPLODE, vformat::BLOCK_COMPRESS})
    blockFlags.push_back(Word32(flag));

  const struct {
    const char* dictionary;
    Tokens tokens;
  } required[] = {
      {"comp/fuzz_decompress.dict", Join({MethodSets(), ImplodeHeaders(), ZstdTokens()})},
      {"comp/fuzz_explode.dict", ImplodeHeaders()},
      {"comp/fuzz_huffman.dict", huffmanTables},
      {"comp/fuzz_adpcm.dict", adpcm},
      {"delta/fuzz_delta.dict", DeltaTokens()},
      {"file/fuzz_archive_open.dict", Join({ArchiveTokens(), ImageTokens()})},
      {"file/fuzz_archive_read.dict",
       Join({ArchiveTokens(), MethodSets(), ImplodeHeaders(), ZstdTokens()})},
      {"file/fuzz_authenticate.dict", blockFlags},
      {"vlm/fuzz_vlm.dict", Join({ArchiveTokens(), MethodSets(), ImplodeHeaders(), ZstdTokens(),
                                  {vfuzzvlm::kFolderLink, vfuzzvlm::kFileLink}})},
      {"driver/fuzz_command_list.dict", Join({CommandWords(), listFiles})},
  };

  int faults = 0;
  for (const auto& entry : required) {
    const std::string path = std::string(VELLUM_FUZZ_SOURCE) + "/" + entry.dictionary;
    std::set<std::string> values;
    std::string bad;
    if (!ReadDictionary(path, values, bad)) {
      printf("%s: not a dictionary line: %s\n", path.c_str(), bad.c_str());
      ++faults;
      continue;
    }
    for (const std::string& token : entry.tokens) {
      if (values.count(token) == 0) {
        printf("%s lacks \"%s\"\n", path.c_str(), Shown(token).c_str());
        ++faults;
      }
    }
    if (std::string(entry.dictionary) != "driver/fuzz_command_list.dict") continue;
    // Tokens that end in a blank are command words: the table must take
    // each (in any case) as the word it begins a line with.
    for (const std::string& value : values) {
      if (value.size() < 2 || value.back() != ' ') continue;
      const vpatch::CommandRow* row = vpatch::MatchCommandWord(value.c_str());
      if (row == nullptr || std::string(row->word).size() != value.size()) {
        printf("%s: the runner takes no command \"%s\"\n", path.c_str(), value.c_str());
        ++faults;
      }
    }
  }
  if (faults != 0) return 1;
  printf("every dictionary holds its tokens\n");
  return 0;
}
