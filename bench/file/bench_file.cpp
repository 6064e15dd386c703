// The name hash per byte and the cipher's throughput (one block, and
// sectors deciphered side by side on each path the processor has), each
// beside memcpy of the same bytes between page-aligned buffers; FindHashEntry
// on a 65,536-slot table at 50% and 90% fill, beside std::unordered_map
// lookups of the same names. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "file/crypt.h"
#include "file/file.h"
#include "ratio_reporter.h"

namespace {

// The baseline: main divides the cipher rates by the 65536-byte row, while the 32 and 4096 rows
// stand only in the benchmark's own output.
void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  vbench::AlignedBytes from = vbench::AlignedBuffer(size, 0x5A), to = vbench::AlignedBuffer(size);
  for (auto _ : state) {
    memcpy(to.get(), from.get(), size);
    // The pair makes the compiler treat the copied bytes as read by someone, so it cannot drop the
    // memcpy whose result is never used.
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy)->Arg(32)->Arg(4096)->Arg(65536);

void BM_DecipherBlock(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  vbench::AlignedBytes data = vbench::AlignedBuffer(size, 0x5A);
  for (auto _ : state) {
    // The buffer is not refilled between passes, so each pass works on what the last one left.
    // Only the speed counts here; the output is not checked.
    DecipherBlock(data.get(), static_cast<uint32_t>(size), 0x12345678u);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecipherBlock)->Arg(4096)->Arg(65536);

// Sixteen 4096-byte sectors with their own keys, deciphered side by side:
// lanes 0 as DecipherBlocks chooses, 4 on the scalar path, 8 and 16 in
// vector lanes (each skipped on a processor without them).
void BM_DecipherBlocks(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int64_t lanes = state.range(1);
  // Checked before the loop because the branches below call the eight and sixteen lane functions
  // directly, with no fallback.
  if ((lanes == 8 && !CipherHasEightLanes()) || (lanes == 16 && !CipherHasSixteenLanes())) {
    state.SkipWithError("no such path on this processor");
    return;
  }
  vbench::AlignedBytes data = vbench::AlignedBuffer(size, 0x5A);
  // 65536 / 4096 = 16 sectors. A size that is no multiple of 4096 would leave a tail undeciphered
  // yet still counted in the bytes processed.
  const uint32_t count = static_cast<uint32_t>(size / 4096);
  for (auto _ : state) {
    if (lanes == 4) {
      DecipherBlocksFour(data.get(), 4096, count, 0x12345678u);
    } else if (lanes == 8) {
      DecipherBlocksEight(data.get(), 4096, count, 0x12345678u);
    } else if (lanes == 16) {
      DecipherBlocksSixteen(data.get(), 4096, count, 0x12345678u);
    } else {
      DecipherBlocks(data.get(), 4096, count, 0x12345678u);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// The argument names become part of the row's name, as in BM_DecipherBlocks/bytes:65536/lanes:4,
// and main looks the rates up by exactly that text.
BENCHMARK(BM_DecipherBlocks)->ArgNames({"bytes", "lanes"})->Args({65536, 0})->Args({65536, 4})->Args({65536, 8})->Args({65536, 16});

void BM_HashName(benchmark::State& state) {
  std::string name;
  while (name.size() < static_cast<size_t>(state.range(0))) name += "Data\\Sound\\Hero";
  // The loop adds 15 characters at a time and overshoots, so the name is cut to the exact length:
  // 45 to 32, or 270 to 256.
  name.resize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashName(name.c_str(), 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_HashName)->Arg(32)->Arg(256);

// Must stay a power of two: the probe in TableAt wraps with & (kSlots - 1).
constexpr uint32_t kSlots = 65536;

// The archive record points into the header and entries beside it, so a filled Table must not be
// copied or moved, nor its entries resized.
struct Table {
  vformat::ArchiveHeader header{};
  std::vector<vformat::HashEntry> entries;
  ARCHIVEREC archive{};
  std::vector<std::string> present, absent;
};

// The file number makes each name distinct; 100 gives data\folder3\file100.dat.
std::string NameOf(uint32_t i) { return "data\\folder" + std::to_string(i % 97) + "\\file" + std::to_string(i) + ".dat"; }

// A table filled to `percent` by the writer's placement rule.
Table& TableAt(int percent) {
  // Kept for the whole run, so both lookup benchmarks share one table per fill. References to an
  // unordered_map's elements survive later insertions, which keeps returned tables valid.
  static std::unordered_map<int, Table> tables;
  auto found = tables.find(percent);
  if (found != tables.end()) return found->second;
  Table& t = tables[percent];
  t.header.hashTableCount = kSlots;
  t.entries.assign(kSlots, vformat::HashEntry{0, 0, 0, vformat::HASH_EMPTY});
  // Divides first, so 50 gives 655 * 50 = 32750 entries and 90 gives 58950. A percent above 100
  // would ask for more entries than slots, and the probe below would never end.
  const uint32_t count = kSlots / 100 * static_cast<uint32_t>(percent);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = NameOf(i);
    uint32_t slot = HashName(name.c_str(), 0) & (kSlots - 1);
    while (t.entries[slot].blockIndex != vformat::HASH_EMPTY) slot = (slot + 1) & (kSlots - 1);
    t.entries[slot] = vformat::HashEntry{HashName(name.c_str(), 1), HashName(name.c_str(), 2), 0, i};
    // Sampling across the whole insertion order also takes in late names, which tend to sit
    // further from their home slot.
    if (i % 16 == 0) t.present.push_back(name);
  }
  // Numbering starts at 65536, above any count inserted, so none of these names was stored.
  for (uint32_t i = 0; i < 4096; ++i) t.absent.push_back(NameOf(kSlots + i));
  t.archive.header = &t.header;
  t.archive.hashTable = t.entries.data();
  return t;
}

void BM_FindHashEntry(benchmark::State& state) {
  Table& t = TableAt(static_cast<int>(state.range(0)));
  const std::vector<std::string>& names = state.range(1) != 0 ? t.present : t.absent;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindHashEntry(&t.archive, names[i].c_str()));
    // Wraps by comparison, which keeps a division out of the timed loop.
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Arguments: fill in percent, 1 for names that are there, 0 for misses.
BENCHMARK(BM_FindHashEntry)->Args({50, 1})->Args({50, 0})->Args({90, 1})->Args({90, 0});

void BM_UnorderedMapFind(benchmark::State& state) {
  Table& t = TableAt(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, uint32_t> map;
  // Must match the count in TableAt, so that both containers hold the same names.
  const uint32_t count = kSlots / 100 * static_cast<uint32_t>(state.range(0));
  for (uint32_t i = 0; i < count; ++i) map.emplace(NameOf(i), i);
  const std::vector<std::string>& names = state.range(1) != 0 ? t.present : t.absent;
  size_t i = 0;
  for (auto _ : state) {
    // The names are already std::string, so no temporary key is built inside the timing.
    benchmark::DoNotOptimize(map.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnorderedMapFind)->Args({50, 1})->Args({50, 0})->Args({90, 1})->Args({90, 0});

}  // namespace

int main(int argc, char** argv) {
  vbench::RatioReporter reporter;
  if (!vbench::RunBenchmarks(&argc, argv, reporter)) return 1;
  const double copy = reporter.Rate("BM_Memcpy/65536");
  vbench::PrintRatio("DecipherBlock 64 KB / memcpy", reporter.Rate("BM_DecipherBlock/65536"), copy, "");
  vbench::PrintRatio("DecipherBlocks 4 lanes / memcpy", reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:4"), copy, "");
  vbench::PrintRatio("DecipherBlocks 8 lanes / 4 lanes", reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:8"),
                     reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:4"), "");
  vbench::PrintRatio("DecipherBlocks 16 lanes / 8 lanes", reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:16"),
                     reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:8"), "");
  vbench::PrintRatio("DecipherBlocks chosen / memcpy", reporter.Rate("BM_DecipherBlocks/bytes:65536/lanes:0"), copy, "");
  for (const char* fill : {"50", "90"}) {
    for (const char* hit : {"1", "0"}) {
      // Fill then hit, the order of the registered arguments: "50/1" finds BM_FindHashEntry/50/1.
      const std::string args = std::string(fill) + "/" + hit;
      vbench::PrintRatio(std::string("FindHashEntry / unordered_map, ") + fill + "% full, " +
                             (hit[0] == '1' ? "hits" : "misses"),
                         reporter.Rate("BM_FindHashEntry/" + args), reporter.Rate("BM_UnorderedMapFind/" + args), "");
    }
  }
  return 0;
}
