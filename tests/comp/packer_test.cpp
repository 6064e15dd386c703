/*
 * Packs the test corpus with the implode encoder alone and with PackSector under each method set
 * of the table, then unpacks the results and compares. A block from PackSector has two forms:
 * shorter than the sector, when its first byte names the methods used, or exactly the sector's
 * size, when it is the plain sector with no method byte. The tests therefore compare sizes before
 * they trust block[0]. Sound methods lose detail, so their output is compared with what
 * vencode::Unpacked predicts, not with the input.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "comp/comp.h"
#include "comp_corpus.h"
#include "encode.h"
#include "pack_methods.h"

namespace {

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& block, size_t size) {
  std::vector<uint8_t> out(size + 1, 0xEE);
  uint32_t produced = static_cast<uint32_t>(size);
  // An empty sector has nothing to unpack, so the decompressor is not called.
  if (size == 0) return {};
  EXPECT_EQ(VCompDecompress(out.data(), &produced, block.data(), static_cast<uint32_t>(block.size())), 1);
  // The extra byte past the capacity must still hold its fill value. This has to be looked at
  // before the resize, which drops it.
  EXPECT_EQ(out[size], 0xEE);
  out.resize(produced);
  return out;
}

TEST(Implode, CorpusRoundTripsInEveryMode) {
  for (const auto& [name, data] : comptest::Corpus()) {
    for (uint8_t literals : {0, 1}) {
      for (uint32_t bits = 4; bits <= 6; ++bits) {
        for (int level : {1, 6, 9}) {
          vencode::ImplodeOptions options;
          options.literals = literals;
          options.dictionaryBits = bits;
          options.level = level;
          std::vector<uint8_t> packed;
          ASSERT_TRUE(vencode::ImplodeEncode(data.data(), data.size(), options, packed));
          EXPECT_EQ(packed[0], literals);
          EXPECT_EQ(packed[1], bits);
          // One byte more than the data needs: a decoder that makes too much then reports a larger
          // size, where an exact capacity would hide it by cutting the output.
          std::vector<uint8_t> out(data.size() + 1);
          uint32_t size = static_cast<uint32_t>(data.size() + 1);
          DecompressImplode(out.data(), &size, packed.data(), static_cast<uint32_t>(packed.size()));
          out.resize(size);
          EXPECT_EQ(out, data) << name << " " << int(literals) << " " << bits << " " << level;
        }
      }
    }
  }
  vencode::ImplodeOptions bad;
  std::vector<uint8_t> out;
  bad.dictionaryBits = 7;
  EXPECT_FALSE(vencode::ImplodeEncode(nullptr, 0, bad, out));
  // Starts again from valid options, so that the level alone is the reason for the second refusal.
  bad = vencode::ImplodeOptions();
  bad.level = 0;
  EXPECT_FALSE(vencode::ImplodeEncode(nullptr, 0, bad, out));
  EXPECT_TRUE(out.empty());
}

TEST(Implode, FindsMatchesWorthHaving) {
  // Text packs well, a higher level no worse; random data barely grows.
  std::vector<uint8_t> text = comptest::Text(4096);
  std::vector<uint8_t> fast, small;
  vencode::ImplodeOptions options;
  options.level = 1;
  vencode::ImplodeEncode(text.data(), text.size(), options, fast);
  options.level = 9;
  vencode::ImplodeEncode(text.data(), text.size(), options, small);
  EXPECT_LT(small.size(), text.size() / 3);
  EXPECT_LE(small.size(), fast.size());
  std::vector<uint8_t> noise = comptest::Random(4096, 2), packed;
  vencode::ImplodeEncode(noise.data(), noise.size(), vencode::ImplodeOptions(), packed);
  // A plain literal takes nine bits, a flag and the byte, so 4096 of them take 4608 bytes. The
  // other 8 leave room for the header, the end code and padding, which puts the bound at 4616.
  EXPECT_LT(packed.size(), noise.size() * 9 / 8 + 8);
}

TEST(Packer, EveryMethodByteRoundTrips) {
  std::set<uint8_t> produced;
  for (const auto& [name, data] : comptest::Corpus()) {
    std::vector<std::vector<uint8_t>> inputs = {data};
    if (name == "sound") inputs.push_back(comptest::Sound(2048, 2));
    for (const std::vector<uint8_t>& sector : inputs) {
      for (const uint8_t request : kCompMethodSets.bytes) {
        std::vector<uint8_t> block;
        size_t n = vencode::PackSector(request, sector.data(), sector.size(), block);
        ASSERT_EQ(n, block.size());
        // Only the size tells a stored block from a packed one. An empty sector also lands here,
        // with n and the size both 0, so block[0] is not read for it.
        if (n == sector.size()) {
          EXPECT_EQ(block, sector) << name << " stored";
          produced.insert(0xFF);
        } else {
          ASSERT_LT(n, sector.size());
          const uint8_t method = block[0];
          // The packer may leave out a requested method but never add one. For a request of 0x41,
          // a method byte of 0x01 passes and 0x02 fails.
          EXPECT_EQ(method & ~request, 0) << name;
          produced.insert(method);
          std::vector<uint8_t> out = Unpack(block, sector.size());
          ASSERT_EQ(out.size(), sector.size()) << name << " " << int(method);
          // Sound loses detail: the result is the coder's reconstruction.
          EXPECT_EQ(out, vencode::Unpacked(method, sector.data(), sector.size()))
              << name << " " << int(method);
          // Without a sound method the bytes must equal the input itself. The check above alone
          // would miss an error that Unpacked and the decompressor share.
          if ((method & kCompSoundBits) == 0) {
            EXPECT_EQ(out, sector) << name << " " << int(method);
          }
        }
      }
    }
  }
  // Each method set of the table appeared at least once, and stored blocks.
  for (const uint8_t methods : kCompMethodSets.bytes) {
    // A request of 0 can only be stored, so it is looked up under the stored mark 0xFF. A method
    // set added to the table needs corpus data on which the packer keeps all of its methods, or
    // this fails.
    EXPECT_TRUE(produced.count(methods != 0 ? methods : 0xFF)) << int(methods);
  }
}

// zstd, asked for beside Huffman or implode, takes their place: a block
// never carries both, whatever the request.
TEST(Packer, ZstdTakesThePlaceOfHuffmanAndImplode) {
  const std::vector<uint8_t> text = comptest::Text(4096);
  const std::vector<uint8_t> pcm = comptest::Sound(2048, 1);
  const struct {
    uint8_t request;
    const std::vector<uint8_t>* data;
    uint8_t method;
  } cases[] = {
      {VCOMP_ZSTD | VCOMP_HUFFMAN, &text, VCOMP_ZSTD},
      {VCOMP_ZSTD | VCOMP_IMPLODE, &text, VCOMP_ZSTD},
      {VCOMP_ZSTD | VCOMP_HUFFMAN | VCOMP_IMPLODE, &text, VCOMP_ZSTD},
      {VCOMP_ADPCM_MONO | VCOMP_HUFFMAN | VCOMP_ZSTD, &pcm, VCOMP_ADPCM_MONO | VCOMP_ZSTD},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block;
    vencode::PackSector(c.request, c.data->data(), c.data->size(), block);
    // Makes sure that block[0] below is a method byte and not the first byte of a stored sector.
    ASSERT_LT(block.size(), c.data->size()) << std::hex << int(c.request);
    EXPECT_EQ(block[0], c.method) << std::hex << int(c.request);
    EXPECT_EQ(Unpack(block, c.data->size()), vencode::Unpacked(c.method, c.data->data(), c.data->size()))
        << std::hex << int(c.request);
  }
  // No method set of the table holds zstd with either.
  for (const uint8_t methods : kCompMethodSets.bytes) {
    // Such a set could never come out of the packer, so the test above would not find it among the
    // produced ones either.
    if ((methods & VCOMP_ZSTD) != 0) {
      EXPECT_EQ(methods & (VCOMP_HUFFMAN | VCOMP_IMPLODE), 0) << int(methods);
    }
  }
}

// Found by the decompression fuzzer: 28 bytes whose mono sound codes take 30
// bytes, which the Huffman step then packed below 28. Unpacking gives every
// step the sector's size as its capacity, so the codes were cut to 28 bytes
// and two bytes of sound went missing.
TEST(Packer, RegressionSoundCodesLongerThanTheSectorAreNotKept) {
  const std::vector<uint8_t> block = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0x74, 0x07, 0x01, 0x00, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x07};
  for (uint8_t methods : {0x41, 0x49, 0xff}) {
    std::vector<uint8_t> packed;
    vencode::PackSector(methods, block.data(), block.size(), packed);
    std::vector<uint8_t> out = Unpack(packed, block.size());
    // A stored block starts with the sector's own 0xff, which would look like a method byte with
    // the sound bits set, so the check is for packed blocks only.
    if (packed.size() < block.size()) {
      EXPECT_EQ(0, packed[0] & kCompSoundBits) << std::hex << int(methods);
    }
    // Exact equality is fair even for requests with sound, because the sound step must have been
    // dropped. Stored blocks go through Unpack here too, which shows that a block of the sector's
    // full size is copied as it is.
    EXPECT_EQ(block, out) << std::hex << int(methods);
  }
}

}  // namespace
