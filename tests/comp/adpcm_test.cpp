#include <gtest/gtest.h>

#include <vector>

#include "comp/adpcm_format.h"
#include "comp/comp.h"
#include "comp_corpus.h"
#include "encode.h"

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& input, uint32_t channels, uint32_t capacity = 1000) {
  std::vector<uint8_t> out(capacity + 1, 0xEE);
  uint32_t size = capacity;
  (channels == 1 ? DecompressAdpcmMono : DecompressAdpcmStereo)(out.data(), &size, input.data(),
                                                                static_cast<uint32_t>(input.size()));
  EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
  out.resize(size);
  return out;
}

std::vector<int32_t> Samples(const std::vector<uint8_t>& pcm) {
  std::vector<int32_t> out;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) out.push_back(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)));
  return out;
}

TEST(Adpcm, GivenExamples) {
  EXPECT_EQ(Decode({0x00, 0x03, 0x00, 0x00, 0x01, 0x41, 0x80, 0x81, 0x03}, 1),
            (std::vector<uint8_t>{0x00, 0x00, 0x2b, 0x02, 0x00, 0x00, 0x00, 0x00, 0x1c, 0x06}));
  EXPECT_EQ(Decode({0x00, 0x03, 0x10, 0x00, 0xf0, 0xff, 0x01, 0x41}, 2),
            (std::vector<uint8_t>{0x10, 0x00, 0xf0, 0xff, 0x3b, 0x02, 0xc5, 0xfd}));
}

// Every code of six magnitude bits, at the initial step index 44 (step 494)
// with shift 5, followed by the probe code 0x01, whose difference shows the
// step index the first code left: the code adds 494 >> 5 = 15 and, for each
// magnitude bit k, 494 >> k (494, 247, 123, 61, 30, 15); the probe adds
// step + step >> 5 at the new index (43: 463, 44: 509, 45: 561, 46: 616,
// 47: 678, 48: 746, 49: 820, 50: 903, 51: 993, 52: 1060 + 33 = 1093).
// Worked out from the step and index-adjust tables as written down for the
// format; the same code with the sign bit moves down by as much.
TEST(Adpcm, EveryCodeAndTheStepIndexItLeaves) {
  struct Row {
    uint8_t code;
    int32_t first;   // the sample after the code
    int32_t index;   // the step index it leaves
    int32_t second;  // the sample after the probe
  } rows[] = {
      {0x00, 15, 43, 478}, {0x01, 509, 44, 1018}, {0x02, 262, 43, 725}, {0x03, 756, 48, 1502},
      {0x04, 138, 43, 601}, {0x05, 632, 46, 1248}, {0x06, 385, 43, 848}, {0x07, 879, 50, 1782},
      {0x08, 76, 43, 539}, {0x09, 570, 45, 1131}, {0x0A, 323, 43, 786}, {0x0B, 817, 49, 1637},
      {0x0C, 199, 43, 662}, {0x0D, 693, 47, 1371}, {0x0E, 446, 43, 909}, {0x0F, 940, 51, 1933},
      {0x10, 45, 43, 508}, {0x11, 539, 45, 1100}, {0x12, 292, 43, 755}, {0x13, 786, 49, 1606},
      {0x14, 168, 43, 631}, {0x15, 662, 47, 1340}, {0x16, 415, 43, 878}, {0x17, 909, 51, 1902},
      {0x18, 106, 43, 569}, {0x19, 600, 46, 1216}, {0x1A, 353, 43, 816}, {0x1B, 847, 48, 1593},
      {0x1C, 229, 43, 692}, {0x1D, 723, 50, 1626}, {0x1E, 476, 43, 939}, {0x1F, 970, 52, 2063},
      {0x20, 30, 43, 493}, {0x21, 524, 44, 1033}, {0x22, 277, 43, 740}, {0x23, 771, 48, 1517},
      {0x24, 153, 43, 616}, {0x25, 647, 46, 1263}, {0x26, 400, 43, 863}, {0x27, 894, 50, 1797},
      {0x28, 91, 43, 554}, {0x29, 585, 45, 1146}, {0x2A, 338, 43, 801}, {0x2B, 832, 49, 1652},
      {0x2C, 214, 43, 677}, {0x2D, 708, 47, 1386}, {0x2E, 461, 43, 924}, {0x2F, 955, 51, 1948},
      {0x30, 60, 43, 523}, {0x31, 554, 45, 1115}, {0x32, 307, 43, 770}, {0x33, 801, 49, 1621},
      {0x34, 183, 43, 646}, {0x35, 677, 47, 1355}, {0x36, 430, 43, 893}, {0x37, 924, 51, 1917},
      {0x38, 121, 43, 584}, {0x39, 615, 46, 1231}, {0x3A, 368, 43, 831}, {0x3B, 862, 48, 1608},
      {0x3C, 244, 43, 707}, {0x3D, 738, 50, 1641}, {0x3E, 491, 43, 954}, {0x3F, 985, 52, 2078},
  };
  for (const Row& row : rows) {
    const int32_t probe = row.second - row.first;
    EXPECT_EQ(Samples(Decode({0x00, 0x05, 0x00, 0x00, row.code, 0x01}, 1)),
              (std::vector<int32_t>{0, row.first, row.second}))
        << "code 0x" << std::hex << int{row.code} << " (index " << std::dec << row.index << ")";
    const uint8_t down = static_cast<uint8_t>(row.code | 0x40);
    EXPECT_EQ(Samples(Decode({0x00, 0x05, 0x00, 0x00, down, 0x01}, 1)),
              (std::vector<int32_t>{0, -row.first, -row.first + probe}))
        << "code 0x" << std::hex << int{down};
  }
}

TEST(Adpcm, CapacityAndShortInputs) {
  const std::vector<uint8_t> mono = {0x00, 0x03, 0x00, 0x00, 0x01, 0x41, 0x80, 0x81, 0x03};
  struct Case {
    std::vector<uint8_t> input;
    uint32_t channels;
    uint32_t capacity;
    size_t produced;
  } cases[] = {
      {mono, 1, 0, 0}, {mono, 1, 1, 0}, {mono, 1, 3, 2}, {mono, 1, 6, 6}, {mono, 1, 7, 6},
      {{0x00, 0x03, 0x34, 0x12}, 1, 100, 2},             // header and initial sample only
      {{0x00, 0x03, 0x34}, 1, 100, 0},                   // shorter than the header and sample
      {{0x00, 0x03, 0x10, 0x00, 0xf0}, 2, 100, 0},       // stereo without its second sample
      {{0x00, 0x03, 0x10, 0x00, 0xf0, 0xff}, 2, 3, 2},   // room for one initial sample
      {{}, 1, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.input, c.channels, c.capacity).size(), c.produced) << c.capacity;
}

TEST(Adpcm, SamplesClampAtSixteenBits) {
  // Initial 32000, all magnitude bits up: 32767. Initial -32000, down: -32768.
  EXPECT_EQ(Samples(Decode({0x00, 0x00, 0x00, 0x7D, 0x3F, 0x3F}, 1)), (std::vector<int32_t>{32000, 32767, 32767}));
  EXPECT_EQ(Samples(Decode({0x00, 0x00, 0x00, 0x83, 0x7F, 0x7F}, 1)), (std::vector<int32_t>{-32000, -32768, -32768}));
}

TEST(Adpcm, StepIndexStaysInRange) {
  // Shift 31 leaves no base part, so code 0x01 adds exactly the step: the
  // step table's first or last entry once the index is pinned at 0 or 88.
  std::vector<uint8_t> up = {0x00, 0x1F, 0x00, 0x00};
  up.insert(up.end(), 40, 0x81);
  up.push_back(0x01);
  EXPECT_EQ(Samples(Decode(up, 1)), (std::vector<int32_t>{0, 32767}));
  std::vector<uint8_t> down = {0x00, 0x1F, 0x00, 0x00};
  down.insert(down.end(), 30, 0x82);
  down.insert(down.end(), 5, 0x80);  // repeats, lowering by 1 below 0 too
  down.push_back(0x01);
  std::vector<int32_t> expect(6, 0);
  expect.push_back(7);
  EXPECT_EQ(Samples(Decode(down, 1)), expect);
  // Codes 0x1F raise the index by 8 each; ignored control codes change nothing.
  std::vector<uint8_t> mixed = {0x00, 0x1F, 0x00, 0x00};
  for (int i = 0; i < 50; ++i) mixed.push_back(0x1F);  // climbs to 32767, index pinned at 88
  mixed.insert(mixed.end(), {0xC3, 0xFF, 0x41});
  std::vector<int32_t> s = Samples(Decode(mixed, 1));
  ASSERT_EQ(s.size(), 52u);
  EXPECT_EQ(s.back(), 32767 - 32767);
}

TEST(Adpcm, StereoControlCodesKeepTheTurn) {
  // 0x81 for channel 0 keeps the turn: the next code is channel 0's again.
  // Channel 0: index 44 + 8 = 52 (step 1060), shift 31: code 0x01 adds 1060.
  EXPECT_EQ(Samples(Decode({0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x81, 0x01, 0x01}, 2)),
            (std::vector<int32_t>{0, 0, 1060, 494}));
  // Ignored codes pass the turn like a sample code.
  EXPECT_EQ(Samples(Decode({0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x90, 0x01}, 2)),
            (std::vector<int32_t>{0, 0, 494}));
}

TEST(Adpcm, EncoderMatchesDecoderAndTracksTheSignal) {
  for (uint32_t channels : {1u, 2u}) {
    std::vector<uint8_t> pcm = comptest::Sound(4000, channels);
    for (uint32_t bits = 1; bits <= 6; ++bits) {
      for (bool control : {false, true}) {
        vencode::AdpcmOptions options;
        options.channels = channels;
        options.magnitudeBits = bits;
        options.controlCodes = control;
        std::vector<uint8_t> coded, reconstruction;
        ASSERT_TRUE(vencode::AdpcmEncode(pcm.data(), pcm.size(), options, coded, &reconstruction));
        EXPECT_EQ(coded[1], bits);
        std::vector<uint8_t> decoded = Decode(coded, channels, static_cast<uint32_t>(pcm.size()));
        ASSERT_EQ(decoded, reconstruction) << channels << " " << bits << " " << control;
        // The coding loses detail but follows the signal: mean error small.
        std::vector<int32_t> a = Samples(pcm), b = Samples(decoded);
        double error = 0;
        for (size_t i = 0; i < a.size(); ++i) error += std::abs(a[i] - b[i]);
        // (One magnitude bit cannot follow the loud burst; it is only checked
        // for agreeing with the decoder.)
        if (bits >= 2) {
          EXPECT_LT(error / static_cast<double>(a.size()), bits >= 3 ? 400.0 : 2500.0) << channels << " " << bits;
        }
      }
    }
  }
  // Silence is exact, with repeat codes.
  std::vector<uint8_t> silence(2000, 0), coded;
  ASSERT_TRUE(vencode::AdpcmEncode(silence.data(), silence.size(), vencode::AdpcmOptions(), coded));
  EXPECT_EQ(Decode(coded, 1, 2000), silence);
  EXPECT_EQ(coded.back(), vadpcm::kRepeatSample);

  std::vector<uint8_t> out;
  vencode::AdpcmOptions stereo;
  stereo.channels = 2;
  EXPECT_FALSE(vencode::AdpcmEncode(silence.data(), 6, stereo, out));  // not whole frames
  EXPECT_FALSE(vencode::AdpcmEncode(silence.data(), 0, vencode::AdpcmOptions(), out));
  vencode::AdpcmOptions wide;
  wide.magnitudeBits = 7;
  EXPECT_FALSE(vencode::AdpcmEncode(silence.data(), 4, wide, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
