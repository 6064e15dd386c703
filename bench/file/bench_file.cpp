// The name hash per byte and the cipher's throughput (one block, and
// sectors deciphered side by side), each beside memcpy of the same bytes; FindHashEntry on a 65,536-slot table at 50% and 90% fill,
// beside std::unordered_map lookups of the same names.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "file/crypt.h"
#include "file/file.h"

namespace {

void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(size, 0x5A), to(size);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy)->Arg(32)->Arg(4096)->Arg(65536);

void BM_DecipherBlock(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size, 0x5A);
  for (auto _ : state) {
    DecipherBlock(data.data(), static_cast<uint32_t>(size), 0x12345678u);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecipherBlock)->Arg(4096)->Arg(65536);

// Sixteen 4096-byte sectors with their own keys, deciphered side by side.
void BM_DecipherBlocks(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size, 0x5A);
  for (auto _ : state) {
    DecipherBlocks(data.data(), 4096, static_cast<uint32_t>(size / 4096), 0x12345678u);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecipherBlocks)->Arg(65536);

void BM_HashName(benchmark::State& state) {
  std::string name;
  while (name.size() < static_cast<size_t>(state.range(0))) name += "Data\\Sound\\Hero";
  name.resize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HashName(name.c_str(), 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_HashName)->Arg(32)->Arg(256);

constexpr uint32_t kSlots = 65536;

struct Table {
  vformat::ArchiveHeader header{};
  std::vector<vformat::HashEntry> entries;
  ARCHIVEREC archive{};
  std::vector<std::string> present, absent;
};

std::string NameOf(uint32_t i) { return "data\\folder" + std::to_string(i % 97) + "\\file" + std::to_string(i) + ".dat"; }

// A table filled to `percent` by the writer's placement rule.
Table& TableAt(int percent) {
  static std::unordered_map<int, Table> tables;
  auto found = tables.find(percent);
  if (found != tables.end()) return found->second;
  Table& t = tables[percent];
  t.header.hashTableCount = kSlots;
  t.entries.assign(kSlots, vformat::HashEntry{0, 0, 0, vformat::HASH_EMPTY});
  const uint32_t count = kSlots / 100 * static_cast<uint32_t>(percent);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = NameOf(i);
    uint32_t slot = HashName(name.c_str(), 0) & (kSlots - 1);
    while (t.entries[slot].blockIndex != vformat::HASH_EMPTY) slot = (slot + 1) & (kSlots - 1);
    t.entries[slot] = vformat::HashEntry{HashName(name.c_str(), 1), HashName(name.c_str(), 2), 0, i};
    if (i % 16 == 0) t.present.push_back(name);
  }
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
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Arguments: fill in percent, 1 for names that are there, 0 for misses.
BENCHMARK(BM_FindHashEntry)->Args({50, 1})->Args({50, 0})->Args({90, 1})->Args({90, 0});

void BM_UnorderedMapFind(benchmark::State& state) {
  Table& t = TableAt(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, uint32_t> map;
  const uint32_t count = kSlots / 100 * static_cast<uint32_t>(state.range(0));
  for (uint32_t i = 0; i < count; ++i) map.emplace(NameOf(i), i);
  const std::vector<std::string>& names = state.range(1) != 0 ? t.present : t.absent;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnorderedMapFind)->Args({50, 1})->Args({50, 0})->Args({90, 1})->Args({90, 0});

}  // namespace

BENCHMARK_MAIN();
