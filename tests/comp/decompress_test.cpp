#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "comp/comp.h"
#include "comp_corpus.h"
#include "encode.h"

namespace {

// The method byte makes the block one byte longer than its data, and that full length is what the
// decoder compares with the capacity.
std::vector<uint8_t> Block(uint8_t method, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> block(data.size() + 1);
  block[0] = method;
  std::copy(data.begin(), data.end(), block.begin() + 1);
  return block;
}

std::vector<uint8_t> Implode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  vencode::ImplodeEncode(data.data(), data.size(), vencode::ImplodeOptions(), out);
  return out;
}

std::vector<uint8_t> Huffman(const std::vector<uint8_t>& data, uint32_t table = 0) {
  std::vector<uint8_t> out;
  vencode::HuffmanEncode(data.data(), data.size(), table, out);
  return out;
}

std::vector<uint8_t> Zstd(const std::vector<uint8_t>& data, int level = vencode::kZstdDefaultLevel) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(vencode::ZstdEncode(data.data(), data.size(), level, out));
  return out;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Decompress, ArgumentChecksFailWith87) {
  std::vector<uint8_t> src = {0x00, 1, 2, 3};
  uint8_t dst[16];
  uint32_t size = 16;
  struct Case {
    const char* label;
    uint8_t* dst;
    uint32_t* size;
    const uint8_t* src;
    uint32_t length;
    uint32_t capacity;
  } cases[] = {
      {"null destination", nullptr, &size, src.data(), 4, 16},
      {"null size", dst, nullptr, src.data(), 4, 16},
      {"null source", dst, &size, nullptr, 4, 16},
      {"empty source", dst, &size, src.data(), 0, 16},
      {"capacity below source", dst, &size, src.data(), 4, 3},
  };
  for (const Case& c : cases) {
    // The rows share one size variable, so the capacity is set afresh for each; the row with a
    // null size simply never passes it on.
    size = c.capacity;
    SetLastError(0);
    EXPECT_EQ(VCompDecompress(c.dst, c.size, c.src, c.length), 0) << c.label;
    EXPECT_EQ(GetLastError(), 87u) << c.label;
  }
}

TEST(Decompress, StoredAndPlainBlocks) {
  // As long as the capacity: stored, even though 0x08 looks like implode.
  std::vector<uint8_t> stored = {0x08, 0x00, 0x04, 0x82, 0x24};
  std::vector<uint8_t> out(5, 0);
  uint32_t size = 5;
  // Length and capacity are both 5, so the first byte is data and not a method.
  EXPECT_EQ(VCompDecompress(out.data(), &size, stored.data(), 5), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(out, stored);
  // In place: nothing to move.
  size = 5;
  EXPECT_EQ(VCompDecompress(stored.data(), &size, stored.data(), 5), 1);
  EXPECT_EQ(stored, out);
  // Method byte 0: the bytes after it, in place too.
  std::vector<uint8_t> plain = {0x00, 'a', 'b', 'c'};
  // The capacity of 10 exceeds the block's 4 bytes, so the method byte is read and dropped,
  // leaving 3 bytes.
  std::vector<uint8_t> dst(10, 0);
  size = 10;
  EXPECT_EQ(VCompDecompress(dst.data(), &size, plain.data(), 4), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(dst.begin(), dst.begin() + 3), "abc");
  // The four spare zeros raise the capacity to 8, above the block's length of 4; otherwise the
  // block would count as stored and keep its method byte. The text moves down by one within the
  // same buffer.
  std::vector<uint8_t> inPlace = {0x00, 'a', 'b', 'c', 0, 0, 0, 0};
  size = 8;
  EXPECT_EQ(VCompDecompress(inPlace.data(), &size, inPlace.data(), 4), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(inPlace.begin(), inPlace.begin() + 3), "abc");
}

TEST(Decompress, UnknownMethodBitsLeaveEverythingAlone) {
  for (uint8_t bit : {0x02, 0x10, 0x20}) {
    for (uint8_t method : {bit, static_cast<uint8_t>(bit | 0x08)}) {
      std::vector<uint8_t> block = Block(method, Implode(comptest::Text(100)));
      std::vector<uint8_t> dst(200, 0xEE);
      uint32_t size = 200;
      SetLastError(1234);
      EXPECT_EQ(VCompDecompress(dst.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 0);
      EXPECT_EQ(GetLastError(), 1234u);
      EXPECT_EQ(size, 200u);
      EXPECT_EQ(dst, std::vector<uint8_t>(200, 0xEE));
    }
  }
}

TEST(Decompress, MethodsThroughTheScratchBuffer) {
  const std::vector<uint8_t> text = comptest::Text(4096);
  const std::vector<uint8_t> pcm = comptest::Sound(2048, 1);
  vencode::AdpcmOptions mono;
  std::vector<uint8_t> codes, sound;
  vencode::AdpcmEncode(pcm.data(), pcm.size(), mono, codes, &sound);
  struct Case {
    const char* label;
    std::vector<uint8_t> block;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"0x08 implode", Block(0x08, Implode(text)), text},
      {"0x01 huffman", Block(0x01, Huffman(text, 2)), text},
      {"0x09 huffman then implode", Block(0x09, Implode(Huffman(text))), text},
      {"0x40 mono sound", Block(0x40, codes), sound},
      {"0x41 sound then huffman", Block(0x41, Huffman(codes, 7)), sound},
      {"0x49 sound, huffman, implode", Block(0x49, Implode(Huffman(codes, 7))), sound},
      {"0x04 zstd", Block(0x04, Zstd(text)), text},
      {"0x04 zstd, two frames", Block(0x04, Joined(Zstd(comptest::Text(1000)), Zstd(text, 3))),
       Joined(comptest::Text(1000), text)},
      {"0x44 sound then zstd", Block(0x44, Zstd(codes)), sound},
      // No packer writes zstd beside implode, but a reader undoes any set
      // of methods in table order: zstd first.
      {"0x0C implode then zstd", Block(0x0C, Zstd(Implode(text))), text},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.block.size(), c.expect.size()) << c.label;
    const uint32_t capacity = static_cast<uint32_t>(c.expect.size());
    // Apart, at the start of the destination, and at its end (where the
    // decoder's writes run into the block well past the block's length).
    for (const char* where : {"apart", "start", "end"}) {
      std::vector<uint8_t> buffer(capacity, 0);
      std::vector<uint8_t> apart = c.block;
      const uint8_t* src = apart.data();
      if (strcmp(where, "start") == 0) {
        memcpy(buffer.data(), c.block.data(), c.block.size());
        src = buffer.data();
      } else if (strcmp(where, "end") == 0) {
        memcpy(buffer.data() + capacity - c.block.size(), c.block.data(), c.block.size());
        src = buffer.data() + capacity - c.block.size();
      }
      uint32_t size = capacity;
      EXPECT_EQ(VCompDecompress(buffer.data(), &size, src, static_cast<uint32_t>(c.block.size())), 1);
      EXPECT_EQ(size, capacity) << c.label << " " << where;
      EXPECT_EQ(buffer, c.expect) << c.label << " " << where;
    }
  }
}

TEST(Decompress, OutputStopsAtTheCapacity) {
  const std::vector<uint8_t> text = comptest::Text(5000);
  for (uint8_t method : {0x08, 0x01, 0x09}) {
    std::vector<uint8_t> data = method == 0x08 ? Implode(text) : method == 0x01 ? Huffman(text) : Implode(Huffman(text));
    std::vector<uint8_t> block = Block(method, data);
    // The text unpacks to 5000 bytes but only 3000 fit. The packed block itself has to stay below
    // 3000, or it would be copied as stored or refused.
    const uint32_t capacity = 3000;
    // The 16 extra bytes keep a small overrun inside the vector, where the changed marker byte
    // reveals it.
    std::vector<uint8_t> dst(capacity + 16, 0xEE);
    uint32_t size = capacity;
    // Running out of room is not a failure: the call returns 1 and the first 3000 bytes are
    // correct.
    EXPECT_EQ(VCompDecompress(dst.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 1);
    EXPECT_EQ(size, capacity) << int(method);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + capacity, text.begin())) << int(method);
    EXPECT_EQ(dst[capacity], 0xEE);
  }
}

// A zstd block gives the whole sector or nothing: a damaged frame, or one
// that would pass the capacity, gives a size of 0, and no byte past the
// capacity is written.
TEST(Decompress, DamagedZstdGivesNothing) {
  const std::vector<uint8_t> text = comptest::Text(3000);
  const std::vector<uint8_t> frame = Zstd(text);
  std::vector<uint8_t> flipped = frame;
  flipped[frame.size() / 2] ^= 0x5A;
  std::vector<uint8_t> garbage = comptest::Random(200, 9);
  std::copy(frame.begin(), frame.begin() + 4, garbage.begin());  // the frame's magic number
  std::vector<uint8_t> shortByOne(frame.begin(), frame.begin() + frame.size() - 1);
  const struct {
    const char* label;
    std::vector<uint8_t> data;
    uint32_t capacity;
  } cases[] = {
      {"cut in its header", std::vector<uint8_t>(frame.begin(), frame.begin() + 5), 3000},
      {"cut in its block", std::vector<uint8_t>(frame.begin(), frame.end() - 3), 3000},
      {"its last byte missing", shortByOne, 3000},
      {"a byte changed", flipped, 3000},
      {"more than the sector", frame, 2999},
      {"a million bytes", Zstd(std::vector<uint8_t>(1000000, 'a')), 3000},
      {"a second frame past the sector", Joined(frame, Zstd(comptest::Text(10))), 3005},
      {"a frame's magic, then noise", garbage, 3000},
      {"noise", comptest::Random(300, 4), 3000},
      {"one byte", {0x28}, 3000},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> block = Block(VCOMP_ZSTD, c.data);
    std::vector<uint8_t> dst(c.capacity + 64, 0xEE);
    uint32_t size = c.capacity;
    EXPECT_EQ(VCompDecompress(dst.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 1)
        << c.label;
    EXPECT_EQ(size, 0u) << c.label;
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + c.capacity, dst.end()), std::vector<uint8_t>(64, 0xEE))
        << c.label;
  }
}

// The decoder keeps one spare context: a frame decoded after a damaged one
// still decodes whole, and threads that decode at once each get a context.
TEST(Decompress, ZstdAfterADamagedFrame) {
  const std::vector<uint8_t> text = comptest::Text(3000);
  const std::vector<uint8_t> good = Block(VCOMP_ZSTD, Zstd(text));
  std::vector<uint8_t> cut(good.begin(), good.end() - 5);
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> dst(3000);
    uint32_t size = 3000;
    ASSERT_EQ(VCompDecompress(dst.data(), &size, cut.data(), static_cast<uint32_t>(cut.size())), 1);
    EXPECT_EQ(size, 0u);
    size = 3000;
    ASSERT_EQ(VCompDecompress(dst.data(), &size, good.data(), static_cast<uint32_t>(good.size())), 1);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(dst, text);
  }
}

TEST(ZstdThreads, SeveralThreadsDecodeAtOnce) {
  std::vector<std::vector<uint8_t>> texts, blocks;
  for (uint32_t i = 0; i < 4; ++i) {
    texts.push_back(comptest::Random(4000 + i, i + 1));
    for (size_t k = 0; k < texts[i].size(); k += 3) texts[i][k] = 'a';  // something to pack
    blocks.push_back(Block(VCOMP_ZSTD, Zstd(texts[i], 3)));
  }
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> dst(texts[i].size());
        uint32_t size = static_cast<uint32_t>(dst.size());
        VCompDecompress(dst.data(), &size, blocks[i].data(), static_cast<uint32_t>(blocks[i].size()));
        if (size != dst.size() || dst != texts[i]) ++wrong[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Decompress, DamagedImplodeStillSucceeds) {
  // Dictionary size 7: explode writes nothing, the call returns 1 with size 0.
  std::vector<uint8_t> block = {0x08, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44};
  std::vector<uint8_t> dst(100, 0xEE);
  uint32_t size = 100;
  EXPECT_EQ(VCompDecompress(dst.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 1);
  // A return of 1 does not prove that data came out, so a caller has to compare size with the
  // length it expects.
  EXPECT_EQ(size, 0u);
}

}  // namespace
