/*
 * Drives Explode through its callbacks with streams held in memory and checks the result code, the
 * decoded bytes and the sizes of reads and writes. Explodes fills an ExplodeRun and calls Go,
 * which passes the object itself as the callback parameter, so Read serves `input` from position
 * `read` and Write appends to `output`. Some streams are written out here by byte or bit, others
 * come from the encoder through Implode. An ExplodeRun is good for one Go, since nothing resets
 * `read` or the records.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "comp_corpus.h"
#include "encode.h"
#include "comp/explode.h"
#include "comp/implode_format.h"

namespace {

// Feeds `input` to Explode in reads of at most `chunk` bytes and records what
// the routine asked for and handed over.
struct ExplodeRun {
  std::vector<uint8_t> input;
  size_t chunk = 1u << 30;
  size_t read = 0;
  std::vector<uint32_t> asked;
  std::vector<uint32_t> pieces;
  std::vector<uint8_t> output;
  uint32_t result = 99;

  static uint32_t Read(uint8_t* buffer, uint32_t* count, void* param) {
    ExplodeRun* run = static_cast<ExplodeRun*>(param);
    run->asked.push_back(*count);
    // Returns 0 once the input is used up, which is how Explode learns of the end. `read` never
    // passes the input's size, so the subtraction cannot wrap.
    size_t n = std::min<size_t>({*count, run->chunk, run->input.size() - run->read});
    if (n) memcpy(buffer, run->input.data() + run->read, n);
    run->read += n;
    return static_cast<uint32_t>(n);
  }
  static void Write(uint8_t* buffer, uint32_t* count, void* param) {
    ExplodeRun* run = static_cast<ExplodeRun*>(param);
    run->pieces.push_back(*count);
    run->output.insert(run->output.end(), buffer, buffer + *count);
  }
  ExplodeRun& Go() {
    // Filled with 0xCD rather than zeros, so that a routine counting on a cleared work area would
    // fail here.
    std::vector<uint8_t> work(EXPLODE_WORK_SIZE, 0xCD);
    result = Explode(Read, Write, work.data(), this);
    return *this;
  }
};

ExplodeRun Explodes(std::vector<uint8_t> input, size_t chunk = 1u << 30) {
  ExplodeRun run;
  run.input = std::move(input);
  run.chunk = chunk;
  run.Go();
  return run;
}

std::vector<uint8_t> Implode(const std::vector<uint8_t>& data, uint8_t literals, uint32_t bits, int level = 6) {
  vencode::ImplodeOptions options;
  options.literals = literals;
  options.dictionaryBits = bits;
  options.level = level;
  std::vector<uint8_t> out;
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(vencode::ImplodeEncode(data.data(), data.size(), options, out));
  return out;
}

TEST(Explode, PublishedVector) {
  // After the two header bytes come the literals 'A' and 'I', then one pair of length 11 at
  // distance 2, then the end code: 2 + 11 = 13 bytes. The pair is longer than its distance, so it
  // copies bytes that it has just written itself.
  ExplodeRun run = Explodes({0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f});
  EXPECT_EQ(run.result, EXPLODE_OK);
  EXPECT_EQ(std::string(run.output.begin(), run.output.end()), "AIAIAIAIAIAIA");
  // Read in one-byte pieces, the bit reader crosses every read boundary.
  ExplodeRun bytewise = Explodes({0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f}, 1);
  EXPECT_EQ(bytewise.result, EXPLODE_BAD_DATA);  // the first read had only one byte
  // Reads of 5 and then 3 bytes: the first is just long enough for the header check, and the
  // second falls in the middle of the bit stream.
  ExplodeRun sixes = Explodes({0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f}, 5);
  EXPECT_EQ(sixes.result, EXPLODE_OK);
  EXPECT_EQ(sixes.output, run.output);
}

TEST(Explode, HeaderResultCodesWriteNothing) {
  // The last three inputs are five bytes long because anything shorter is refused as bad data
  // before its mode or dictionary counts.
  struct Case {
    const char* label;
    std::vector<uint8_t> input;
    uint32_t result;
  } cases[] = {
      {"empty", {}, EXPLODE_BAD_DATA},
      {"four bytes", {0x00, 0x04, 0x00, 0x00}, EXPLODE_BAD_DATA},
      {"literal mode 2", {0x02, 0x04, 0x00, 0x00, 0x00}, EXPLODE_BAD_LITERALS},
      {"dictionary 7", {0x00, 0x07, 0x00, 0x00, 0x00}, EXPLODE_BAD_DICTIONARY},
      {"dictionary 3", {0x01, 0x03, 0x00, 0x00, 0x00}, EXPLODE_BAD_DICTIONARY},
  };
  for (const Case& c : cases) {
    ExplodeRun run = Explodes(c.input);
    EXPECT_EQ(run.result, c.result) << c.label;
    EXPECT_TRUE(run.pieces.empty()) << c.label;
  }
}

TEST(Explode, DamageAbortsKeepingWhatCameBefore) {
  // 'A', then a pair of length 3 at distance 2: before the first byte.
  std::vector<uint8_t> far = {0x00, 0x04};
  {
    vencode::BitWriter bits(far);
    bits.Put(0, 1);
    bits.Put('A', 8);
    bits.Put(1, 1);
    bits.Put(vimplode::kLengthCodes[0].bits, vimplode::kLengthCodes[0].length);  // length 3
    bits.Put(vimplode::kDistanceCodes[0].bits, vimplode::kDistanceCodes[0].length);
    bits.Put(1, 4);  // distance (0 << 4) + 1 + 1 = 2
    bits.Finish();
  }
  // Keeps the stream at five bytes or more, or it would be refused as too short before the bad
  // distance is reached. The max keeps a longer stream whole.
  far.resize(std::max<size_t>(far.size(), 5), 0);
  ExplodeRun distance = Explodes(far);
  EXPECT_EQ(distance.result, EXPLODE_ABORTED);
  EXPECT_EQ(distance.output, std::vector<uint8_t>{'A'});

  // A stream cut before its end code: everything decoded so far comes out.
  std::vector<uint8_t> text = comptest::Text(3000);
  std::vector<uint8_t> packed = Implode(text, 1, 6);
  packed.resize(packed.size() / 2);
  ExplodeRun cut = Explodes(packed);
  EXPECT_EQ(cut.result, EXPLODE_ABORTED);
  ASSERT_GT(cut.output.size(), 0u);
  // Must hold before the comparison below, which would read past `text` if the output were longer.
  ASSERT_LT(cut.output.size(), text.size());
  EXPECT_TRUE(std::equal(cut.output.begin(), cut.output.end(), text.begin()));

  // Null arguments.
  std::vector<uint8_t> work(EXPLODE_WORK_SIZE);
  // Read and Write would dereference the null parameter, so these calls also show that the
  // arguments are checked before any callback runs.
  EXPECT_EQ(Explode(nullptr, ExplodeRun::Write, work.data(), nullptr), EXPLODE_ABORTED);
  EXPECT_EQ(Explode(ExplodeRun::Read, ExplodeRun::Write, nullptr, nullptr), EXPLODE_ABORTED);
}

TEST(Explode, EmptyStreamFromTheEncoder) {
  // A bare header and the 16-bit end code make only four bytes, a length that Explode refuses, so
  // the encoder's empty stream has to be longer than that.
  std::vector<uint8_t> empty = Implode({}, 0, 4);
  ExplodeRun run = Explodes(empty);
  EXPECT_EQ(run.result, EXPLODE_OK);
  EXPECT_TRUE(run.output.empty());
}

TEST(Explode, ReadsOf2048AndWritesOf4096) {
  std::vector<uint8_t> data = comptest::Random(30000, 9);
  ExplodeRun run = Explodes(Implode(data, 0, 6));
  EXPECT_EQ(run.result, EXPLODE_OK);
  EXPECT_EQ(run.output, data);
  for (uint32_t asked : run.asked) EXPECT_EQ(asked, EXPLODE_READ_SIZE);
  // 30000 bytes are seven full writes of 4096 (28672) and a last one of 1328.
  ASSERT_EQ(run.pieces.size(), 8u);
  for (size_t i = 0; i + 1 < run.pieces.size(); ++i) EXPECT_EQ(run.pieces[i], EXPLODE_WRITE_SIZE);
  EXPECT_EQ(run.pieces.back(), 30000u - 7 * EXPLODE_WRITE_SIZE);
}

TEST(Explode, LongestMatchesAtEveryDistance) {
  // Matches of the longest length and far distances across flushes: a
  // 4096-byte random block repeated, then a run.
  std::vector<uint8_t> block = comptest::Random(4096, 5);
  std::vector<uint8_t> data;
  for (int i = 0; i < 5; ++i) data.insert(data.end(), block.begin(), block.end());
  data.insert(data.end(), 3000, 'x');
  // The dictionary holds 1024, 2048 or 4096 bytes for 4, 5 or 6 bits, so the repeated block is
  // within reach only at 6. The run of 'x' gives long matches at distance 1 with each size.
  for (uint32_t bits = 4; bits <= 6; ++bits) {
    for (size_t chunk : {size_t{5}, size_t{2048}}) {
      ExplodeRun run = Explodes(Implode(data, 1, bits, 9), chunk);
      EXPECT_EQ(run.result, EXPLODE_OK) << bits;
      EXPECT_EQ(run.output, data) << bits << " " << chunk;
    }
  }
}

}  // namespace
