// Throughput of the decoders and of the implode encoder, each with its
// reference on the same data in the same run:
//   Explode/<data>   beside Inflate/<data>   (output bytes per second)
//   Huffman/<table>/<block> beside HuffmanReference (the first, plain form
//                    of the decoder, which the tests keep as their
//                    reference): text as one stream and in 4 KiB blocks
//                    (and beside Inflate/text)
//   AdpcmDecode      beside Memcpy of the same output size
//   ImplodeEncode/<data> beside Deflate6/<data> (input bytes per second, and
//                    the packed size as a fraction of the input in "ratio")
//   Zstd/<data>/<block> beside ZstdOneContext (output bytes per second): the
//                    zstd method on frames of sector size (level 19), each
//                    with a decoding context of its own from the memory
//                    manager, beside zstd with one context for them all
//                    (and beside Inflate/<data>)
// Data sets: text, binary (a program-like mix of small integers, tables and
// text), and already-packed (deflated text: nearly incompressible), each
// made here; and beside them the same three kinds of real bytes, files of
// the machine (real_files.h): licence texts, a program, gzip'd manual
// pages. ADPCM has no real set: a Debian machine holds no sound of its own.
//
// The Huffman figures are measured in rounds: each round runs every case of
// the decoder and of its reference once, so that both are spread over the
// same stretch of time, and a ratio is of the medians.
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "comp/comp.h"
#include "comp/explode.h"
#include "encode.h"
#include "huffman_reference.h"
#include "ratio_reporter.h"
#include "real_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kDataSize = 1 << 20;

// Strings words together by a linear congruential generator with a fixed seed, so each run
// measures the same bytes. The last word is cut wherever kDataSize falls.
Bytes Text() {
  const char* words[] = {"the ", "patch ", "runner ", "reads ", "an ", "archive ", "and ", "writes ",
                         "files\r\n", "into ", "its ", "folder. ", "Sector ", "offsets ", "follow ", "42 "};
  std::string s;
  uint32_t x = 1;
  while (s.size() < kDataSize) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 19, because the low bits of a generator modulo 2^32 repeat after very few
    // steps.
    s += words[(x >> 16) % 16];
  }
  s.resize(kDataSize);
  return Bytes(s.begin(), s.end());
}

// Appends stretches of four kinds, chosen by bits 28 and 29 of a fixed-seed generator, until
// kDataSize is reached, then cuts off the overshoot.
Bytes Binary() {
  Bytes out;
  uint32_t x = 7;
  while (out.size() < kDataSize) {
    x = x * 1103515245u + 12345u;
    uint32_t kind = (x >> 28) & 3;
    if (kind == 0) {  // little-endian small integers
      for (int i = 0; i < 16; ++i) {
        // At most 299 + 15 = 314, so two bytes hold the value and the upper two of its four are
        // zero.
        uint32_t v = (x >> 8) % 300 + static_cast<uint32_t>(i);
        out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0});
      }
    } else if (kind == 1) {  // instruction-like bytes
      // Each byte is a six-bit window of x moved on by one bit, in the range 0x80 to 0xBF, so
      // neighbours are related without being equal.
      for (int i = 0; i < 24; ++i) out.push_back(static_cast<uint8_t>(0x80 + ((x >> (i % 24)) & 0x3F)));
    } else if (kind == 2) {  // zero padding
      out.insert(out.end(), (x >> 10) % 64, 0);
    } else {  // a copy of an earlier stretch
      // The copy starts 1 to 4000 bytes back, so with more than 4096 bytes present the start
      // cannot fall before the beginning. Below that nothing is added and the loop draws again.
      if (out.size() > 4096) {
        size_t from = out.size() - 1 - (x >> 4) % 4000;
        // Reads by index while the vector grows, so a start fewer than 40 bytes back repeats bytes
        // this loop has just added: from the last byte it gives a run of 40 equal bytes.
        for (int i = 0; i < 40; ++i) out.push_back(out[from + static_cast<size_t>(i)]);
      }
    }
  }
  out.resize(kDataSize);
  return out;
}

Bytes Deflate(const Bytes& data, int level) {
  // compressBound gives the worst-case size, so the buffer is large enough for any input.
  // compress2 then replaces size with the real length, to which the buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

// Joins the level 9 deflate streams of the text and binary sets, then brings the result to exactly
// kDataSize so that all three sets have the same length.
Bytes Packed() {
  Bytes text = Text();
  Bytes twice = Deflate(text, 9);
  Bytes more = Deflate(Binary(), 9);
  twice.insert(twice.end(), more.begin(), more.end());
  while (twice.size() < kDataSize) twice.insert(twice.end(), twice.begin(), twice.begin() + 100000);
  twice.resize(kDataSize);
  return twice;
}

// 0 to 2: the generated sets; 3 to 5: the real ones of the same kinds.
constexpr int kDataSets = 6;
const char* const kSetNames[kDataSets] = {"text", "binary", "packed", "real text", "real program", "real packed"};
const vbench::RealSet& Real(int which) {
  static const vbench::RealSet sets[3] = {vbench::RealText(kDataSize, 4096), vbench::RealProgram(kDataSize, 4096),
                                          vbench::RealPacked(kDataSize, 4096)};
  return sets[which];
}
const Bytes& Data(int which) {
  static const Bytes sets[kDataSets] = {Text(), Binary(), Packed(), Real(0).bytes, Real(1).bytes, Real(2).bytes};
  return sets[which];
}
bool IsText(int which) { return which == 0 || which == 3; }

// Skips the benchmark when its real data set is not on this machine.
bool Present(benchmark::State& state, const Bytes& data) {
  if (!data.empty()) return true;
  state.SkipWithError("its real files are not on this machine");
  return false;
}

// Packs into a fresh vector with the given literal mode. The callers pass 1 for the text set and 0
// for the other two.
Bytes Implode(const Bytes& data, uint8_t literals, int level = 6) {
  vencode::ImplodeOptions options;
  options.literals = literals;
  options.level = level;
  Bytes out;
  vencode::ImplodeEncode(data.data(), data.size(), options, out);
  return out;
}

// The state the two Explode callbacks share through their `param`: `read` is the position in the
// packed input, `written` the position in the output.
struct Sink {
  const uint8_t* in;
  size_t inSize;
  size_t read;
  uint8_t* out;
  size_t written;
};

uint32_t SinkRead(uint8_t* buffer, uint32_t* count, void* param) {
  Sink* s = static_cast<Sink*>(param);
  // Near the end fewer bytes than asked are handed over, and 0 once the input is used up; the
  // return value tells how many.
  size_t n = std::min<size_t>(*count, s->inSize - s->read);
  memcpy(buffer, s->in + s->read, n);
  s->read += n;
  return static_cast<uint32_t>(n);
}

void SinkWrite(uint8_t* buffer, uint32_t* count, void* param) {
  Sink* s = static_cast<Sink*>(param);
  // There is no check against the end of `out`: the caller must provide room for the whole
  // unpacked size, as BM_Explode does with a buffer as long as the original data.
  memcpy(s->out + s->written, buffer, *count);
  s->written += *count;
}

void BM_Explode(benchmark::State& state) {
  const Bytes& data = Data(static_cast<int>(state.range(0)));
  if (!Present(state, data)) return;
  const Bytes imploded = Implode(data, IsText(static_cast<int>(state.range(0))) ? 1 : 0);
  vbench::AlignedBytes packed = vbench::AlignedBuffer(imploded.size());
  std::copy(imploded.begin(), imploded.end(), packed.get());
  vbench::AlignedBytes out = vbench::AlignedBuffer(data.size());
  vbench::AlignedBytes work = vbench::AlignedBuffer(EXPLODE_WORK_SIZE);
  for (auto _ : state) {
    Sink sink{packed.get(), imploded.size(), 0, out.get(), 0};
    Explode(SinkRead, SinkWrite, work.get(), &sink);
    benchmark::DoNotOptimize(sink.written);
  }
  if (!std::equal(data.begin(), data.end(), out.get())) state.SkipWithError("explode gave other bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Inflate(benchmark::State& state) {
  const Bytes& data = Data(static_cast<int>(state.range(0)));
  if (!Present(state, data)) return;
  const Bytes deflated = Deflate(data, 6);
  vbench::AlignedBytes packed = vbench::AlignedBuffer(deflated.size());
  std::copy(deflated.begin(), deflated.end(), packed.get());
  vbench::AlignedBytes out = vbench::AlignedBuffer(data.size());
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(data.size());
    uncompress(out.get(), &size, packed.get(), static_cast<uLong>(deflated.size()));
    benchmark::DoNotOptimize(size);
  }
  if (!std::equal(data.begin(), data.end(), out.get())) state.SkipWithError("inflate gave other bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// One decoder over 256 KiB of the text set state.range(2) (0 made, 3 real;
// less when the real one is shorter) packed from table state.range(0) in
// blocks of state.range(1) bytes, each a stream of its own (a whole stream,
// or sector-sized blocks, where the tree's set-up for each block counts), in
// page-aligned buffers.
template <void (*Decoder)(uint8_t*, uint32_t*, const uint8_t*, uint32_t)>
void HuffmanDecode(benchmark::State& state) {
  Bytes text = Data(static_cast<int>(state.range(2)));
  if (!Present(state, text)) return;
  text.resize(std::min<size_t>(text.size(), 256 * 1024) / 4096 * 4096);
  const size_t block = std::min(static_cast<size_t>(state.range(1)), text.size());
  Bytes streams;
  std::vector<size_t> ends;
  for (size_t at = 0; at < text.size(); at += block) {
    vencode::HuffmanEncode(text.data() + at, block, static_cast<uint32_t>(state.range(0)), streams);
    ends.push_back(streams.size());
  }
  vbench::AlignedBytes in = vbench::AlignedBuffer(streams.size()), out = vbench::AlignedBuffer(text.size());
  std::copy(streams.begin(), streams.end(), in.get());
  for (auto _ : state) {
    size_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
      uint32_t size = static_cast<uint32_t>(block);
      Decoder(out.get() + i * block, &size, in.get() + from, static_cast<uint32_t>(ends[i] - from));
      from = ends[i];
      benchmark::DoNotOptimize(size);
    }
  }
  if (!std::equal(text.begin(), text.end(), out.get())) state.SkipWithError("huffman gave other bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Both decoders run through the same template, so their input, buffers and loop are identical and
// only the decoder differs.
void BM_Huffman(benchmark::State& state) { HuffmanDecode<DecompressHuffman>(state); }
void BM_HuffmanReference(benchmark::State& state) { HuffmanDecode<huffref::Decompress>(state); }

// Table 0 and 2 as whole streams, table 0 and 1 (every byte in the tree) in
// sectors of 4 KiB, on made text and on real text; the decoder and its
// reference one after the other, `rounds` times over.
void RegisterHuffman(int rounds) {
  const int64_t cases[][2] = {{0, 256 * 1024}, {2, 256 * 1024}, {0, 4096}, {1, 4096}};
  for (int round = 0; round < rounds; ++round) {
    for (int64_t data : {0, 3}) {
      for (const auto& c : cases) {
        for (auto* b : {benchmark::RegisterBenchmark("BM_Huffman", BM_Huffman),
                        benchmark::RegisterBenchmark("BM_HuffmanReference", BM_HuffmanReference)}) {
          b->ArgNames({"table", "block", "data"})->Args({c[0], c[1], data})->Unit(benchmark::kMillisecond)->MinTime(0.1);
        }
      }
    }
  }
}

// 16-bit little-endian samples of a slow sine (about 483 samples a period) with a fast one (about
// 20) on top. The peaks add up to at most 12000, well within a signed 16-bit value.
Bytes Sound() {
  Bytes out;
  for (size_t i = 0; out.size() < kDataSize; ++i) {
    int v = static_cast<int>(9000 * std::sin(static_cast<double>(i) * 0.013) + 3000 * std::sin(static_cast<double>(i) * 0.31));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

void BM_AdpcmDecode(benchmark::State& state) {
  Bytes pcm = Sound();
  Bytes codes;
  vencode::AdpcmEncode(pcm.data(), pcm.size(), vencode::AdpcmOptions(), codes);
  Bytes out(pcm.size());
  for (auto _ : state) {
    // ADPCM is lossy, so the output is not compared with the input as the other decoders' output
    // is.
    uint32_t n = AdpcmDecode(out.data(), static_cast<uint32_t>(out.size()), codes.data(),
                             static_cast<uint32_t>(codes.size()), 1);
    benchmark::DoNotOptimize(n);
  }
  size_t controls = 0;
  // Counts the bytes of the encoded stream with the top bit set; the counter reports them as a
  // share of all its bytes.
  for (uint8_t c : codes) controls += c >= 0x80;
  state.counters["control_codes"] = static_cast<double>(controls) / static_cast<double>(codes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}

// Copies as many bytes as BM_AdpcmDecode puts out, since both take their size from Sound().
void BM_Memcpy(benchmark::State& state) {
  const Bytes sound = Sound();
  vbench::AlignedBytes from = vbench::AlignedBuffer(sound.size()), to = vbench::AlignedBuffer(sound.size());
  std::copy(sound.begin(), sound.end(), from.get());
  for (auto _ : state) {
    memcpy(to.get(), from.get(), sound.size());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sound.size()));
}

void BM_ImplodeEncode(benchmark::State& state) {
  const Bytes& data = Data(static_cast<int>(state.range(0)));
  if (!Present(state, data)) return;
  size_t packedSize = 0;
  for (auto _ : state) {
    Bytes out = Implode(data, IsText(static_cast<int>(state.range(0))) ? 1 : 0);
    packedSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Deflate6(benchmark::State& state) {
  const Bytes& data = Data(static_cast<int>(state.range(0)));
  if (!Present(state, data)) return;
  size_t packedSize = 0;
  for (auto _ : state) {
    Bytes out = Deflate(data, 6);
    packedSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The data set state.range(0) cut in blocks of state.range(1) bytes (the
// last one shorter when the set is not a multiple), each one zstd frame as
// the packer writes it.
struct ZstdFrames {
  Bytes frames;
  std::vector<size_t> ends;
};
const ZstdFrames& FramesOf(benchmark::State& state) {
  static ZstdFrames made[kDataSets][2];
  const size_t block = static_cast<size_t>(state.range(1));
  ZstdFrames& f = made[state.range(0)][block == 4096 ? 0 : 1];
  if (f.ends.empty()) {
    const Bytes& data = Data(static_cast<int>(state.range(0)));
    for (size_t at = 0; at < data.size(); at += block) {
      Bytes frame;
      vencode::ZstdEncode(data.data() + at, std::min(block, data.size() - at), vencode::kZstdDefaultLevel, frame);
      f.frames.insert(f.frames.end(), frame.begin(), frame.end());
      f.ends.push_back(f.frames.size());
    }
  }
  return f;
}

template <typename Decode>
void ZstdDecode(benchmark::State& state, Decode decode) {
  const Bytes& data = Data(static_cast<int>(state.range(0)));
  if (!Present(state, data)) return;
  const ZstdFrames& f = FramesOf(state);
  const size_t block = static_cast<size_t>(state.range(1));
  vbench::AlignedBytes out = vbench::AlignedBuffer(data.size());
  for (auto _ : state) {
    size_t from = 0;
    for (size_t i = 0; i < f.ends.size(); ++i) {
      const uint32_t size = decode(out.get() + i * block, std::min(block, data.size() - i * block),
                                   f.frames.data() + from, f.ends[i] - from);
      from = f.ends[i];
      benchmark::DoNotOptimize(size);
    }
  }
  if (!std::equal(data.begin(), data.end(), out.get())) state.SkipWithError("zstd gave other bytes");
  state.counters["ratio"] = static_cast<double>(f.frames.size()) / static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Zstd(benchmark::State& state) {
  ZstdDecode(state, [](uint8_t* out, size_t capacity, const uint8_t* in, size_t length) {
    uint32_t size = static_cast<uint32_t>(capacity);
    DecompressZstd(out, &size, in, static_cast<uint32_t>(length));
    return size;
  });
}

void BM_ZstdOneContext(benchmark::State& state) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZstdDecode(state, [context](uint8_t* out, size_t capacity, const uint8_t* in, size_t length) {
    return static_cast<uint32_t>(ZSTD_decompressDCtx(context, out, capacity, in, length));
  });
  ZSTD_freeDCtx(context);
}

// Text and binary, made and real, in sectors of 4 KiB and 64 KiB.
void ZstdCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"data", "block"});
  for (int64_t data : {0, 1, 3, 4}) b->Args({data, 4096})->Args({data, 65536});
  b->Unit(benchmark::kMillisecond);
}

void DataSets(benchmark::internal::Benchmark* b) {
  b->ArgName("data");
  for (int64_t data = 0; data < kDataSets; ++data) b->Arg(data);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

// data=0 text, 1 binary, 2 already packed; 3 to 5 the real ones.
BENCHMARK(BM_Explode)->Apply(DataSets);
BENCHMARK(BM_Inflate)->Apply(DataSets);
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImplodeEncode)->Apply(DataSets);
BENCHMARK(BM_Deflate6)->Apply(DataSets);
BENCHMARK(BM_Zstd)->Apply(ZstdCases);
BENCHMARK(BM_ZstdOneContext)->Apply(ZstdCases);

int main(int argc, char** argv) {
  vbench::RatioReporter reporter;
  if (!vbench::RunBenchmarks(&argc, argv, reporter, [] {
        for (int i = 0; i < 3; ++i) vbench::DescribeRealSet(kSetNames[3 + i], Real(i));
        RegisterHuffman(5);
      })) {
    return 1;
  }
  const char* const* sets = kSetNames;
  for (int i = 0; i < kDataSets; ++i) {
    const std::string data = "/data:" + std::to_string(i);
    vbench::PrintRatio(std::string("explode / inflate, ") + sets[i], reporter.Rate("BM_Explode" + data),
                       reporter.Rate("BM_Inflate" + data), i < 2 ? (i == 0 ? ">= 1.8" : ">= 1.1") : "");
  }
  struct {
    const char* args;
    const char* figure;
    const char* goal;
  } const huffman[] = {{"table:0/block:262144", "table 0, ", ">= 2"},
                       {"table:2/block:262144", "table 2, ", ""},
                       {"table:0/block:4096", "table 0, in 4 KiB blocks, ", ""},
                       {"table:1/block:4096", "table 1, in 4 KiB blocks, ", ""}};
  for (int text : {0, 3}) {
    const std::string data = "/data:" + std::to_string(text);
    for (const auto& c : huffman) {
      vbench::PrintRatio(std::string("Huffman decode / node-list reference, ") + c.figure + sets[text],
                         reporter.Rate(std::string("BM_Huffman/") + c.args + data),
                         reporter.Rate(std::string("BM_HuffmanReference/") + c.args + data), text == 0 ? c.goal : "");
    }
    for (const char* table : {"0", "2"}) {
      vbench::PrintRatio(std::string("Huffman decode table ") + table + " / inflate, " + sets[text],
                         reporter.Rate(std::string("BM_Huffman/table:") + table + "/block:262144" + data),
                         reporter.Rate("BM_Inflate" + data), "");
    }
  }
  vbench::PrintRatio("ADPCM decode / memcpy", reporter.Rate("BM_AdpcmDecode"), reporter.Rate("BM_Memcpy"), "");
  for (int i = 0; i < kDataSets; ++i) {
    const std::string data = "/data:" + std::to_string(i);
    vbench::PrintRatio(std::string("implode / deflate level 6, ") + sets[i], reporter.Rate("BM_ImplodeEncode" + data),
                       reporter.Rate("BM_Deflate6" + data), "");
  }
  for (int i : {0, 1, 3, 4}) {
    for (const char* block : {"4096", "65536"}) {
      const std::string args = "/data:" + std::to_string(i) + "/block:" + block;
      const std::string figure = std::string(sets[i]) + " in " + (block[0] == '4' ? "4" : "64") + " KiB sectors";
      vbench::PrintRatio("zstd method / zstd with one context, " + figure, reporter.Rate("BM_Zstd" + args),
                         reporter.Rate("BM_ZstdOneContext" + args), "");
      vbench::PrintRatio("zstd method / inflate, " + figure, reporter.Rate("BM_Zstd" + args),
                         reporter.Rate("BM_Inflate/data:" + std::to_string(i)), "");
    }
  }
  return 0;
}
