// Round trips through VFileReadFile for every combination the writer makes:
// sector shifts 0, 3 and 8; archives at 0 and after a prefix; files of 0, 1,
// one sector - 1, one sector, one sector + 1 and several sectors (one of them
// noise, so that it falls back to a stored sector); stored, imploded (both
// literal modes, each dictionary size) and each multi-method combination;
// plain, enciphered and with a fixed key. Each file is read whole, in pieces
// of varied sizes at its read position, and at given offsets.
#include <algorithm>
#include <map>
#include <memory>

#include "pack_methods.h"
#include "read_fixture.h"

namespace {

using namespace vfixture;
using vread::Read;

enum class Kind { kStored, kImplode, kMulti };

struct Method {
  std::string label;
  Kind kind;
  uint8_t methods;
  uint8_t literals;
  uint32_t dictionaryBits;
};

// Stored, imploded in each literal mode and dictionary size, and each method
// set of the method table.
const std::vector<Method> kMethods = [] {
  std::vector<Method> methods = {
      {"stored", Kind::kStored, 0, 0, 0},
      {"implode-binary-1k", Kind::kImplode, 0, 0, 4},
      {"implode-text-2k", Kind::kImplode, 0, 1, 5},
      {"implode-binary-4k", Kind::kImplode, 0, 0, 6},
  };
  for (const uint8_t set : kCompMethodSets.bytes) {
    if (set != 0) methods.push_back({vencode::MethodSetName(set), Kind::kMulti, set, 0, 0});
  }
  return methods;
}();

struct Cipher {
  const char* label;
  bool encrypt;
  bool fixKey;
};
const Cipher kCiphers[] = {{"plain", false, false}, {"enciphered", true, false}, {"fixed-key", true, true}};

struct Placement {
  uint32_t shift;
  size_t prefix;  // bytes before the archive; 0: the archive is the file
};

std::string PlacementName(const testing::TestParamInfo<Placement>& info) {
  return "shift" + std::to_string(info.param.shift) + (info.param.prefix != 0 ? "_after_prefix" : "_at_0");
}

struct Expected {
  std::string name;
  std::vector<uint8_t> bytes;
};

class FileReadRoundTrip : public ArchiveTest, public testing::WithParamInterface<Placement> {
 protected:
  // Reads the open file in pieces of varied sizes from its read position.
  void ReadInPieces(HANDLE file, const Expected& e, uint32_t sectorSize) {
    const uint32_t pieces[] = {1, 3, sectorSize - 2, 777, 2 * sectorSize + 1, 4096, 5};
    std::vector<uint8_t> got;
    for (size_t i = 0; got.size() < e.bytes.size(); ++i) {
      const uint32_t want = pieces[i % 7];
      const vread::ReadResult r = Read(file, want);
      const size_t left = e.bytes.size() - got.size();
      EXPECT_EQ(r.ok, want <= left) << e.name << " piece " << i;
      if (want > left) {
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_HANDLE_EOF)) << e.name;
      }
      ASSERT_EQ(r.count, std::min<size_t>(want, left)) << e.name << " piece " << i;
      got.insert(got.end(), r.bytes.begin(), r.bytes.end());
      ASSERT_EQ(FileFromHandle(file)->position, got.size()) << e.name;
    }
    EXPECT_EQ(got, e.bytes) << e.name;
  }

  // Reads at offsets through an OVERLAPPED record: the read position stays.
  void ReadAtOffsets(HANDLE file, const Expected& e, uint32_t sectorSize) {
    const uint32_t size = static_cast<uint32_t>(e.bytes.size());
    const uint32_t before = FileFromHandle(file)->position;
    for (uint32_t offset : {size / 2 + 1, sectorSize - 1, sectorSize + 1}) {
      const vread::ReadResult r = Read(file, sectorSize + 3, &offset);
      const uint32_t expected = offset < size ? std::min(size - offset, sectorSize + 3) : 0;
      ASSERT_EQ(r.count, expected) << e.name << " at " << offset;
      EXPECT_EQ(r.ok, expected == sectorSize + 3) << e.name;
      if (expected != 0) {
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), e.bytes.begin() + offset))
            << e.name << " at " << offset;
      }
    }
    EXPECT_EQ(FileFromHandle(file)->position, before);
  }
};

TEST_P(FileReadRoundTrip, EveryWriterCombinationReadsBack) {
  const Placement placement = GetParam();
  const uint32_t sectorSize = 512u << placement.shift;
  const size_t sizes[] = {0, 1, sectorSize - 1, sectorSize, sectorSize + 1, 3 * sectorSize + 5};

  // The three ciphers share their files' contents, so each packer remembers
  // the sectors it packed: the encoders run once per sector, not per cipher.
  std::vector<vwriter::SectorPacker> packers;
  packers.reserve(std::size(kMethods));
  for (const Method& m : kMethods) {
    vwriter::SectorPacker inner;
    if (m.kind == Kind::kImplode) {
      vencode::ImplodeOptions options;
      options.literals = m.literals;
      options.dictionaryBits = m.dictionaryBits;
      inner = vwriter::ImplodePacker(options);
    } else {
      inner = vwriter::MultiMethodPacker(m.methods);
    }
    auto memo = std::make_shared<std::map<std::vector<uint8_t>, std::pair<bool, std::vector<uint8_t>>>>();
    vwriter::SectorPacker packer;
    packer.method = inner.method;
    packer.pack = [inner, memo](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
      std::vector<uint8_t> key(data, data + size);
      auto found = memo->find(key);
      if (found == memo->end()) {
        std::vector<uint8_t> packed;
        const bool ok = inner.pack(data, size, packed);
        found = memo->emplace(std::move(key), std::make_pair(ok, std::move(packed))).first;
      }
      out = found->second.second;
      return found->second.first;
    };
    packers.push_back(packer);
  }

  std::vector<vwriter::ArchiveFile> files;
  std::vector<Expected> expected;
  for (size_t m = 0; m < std::size(kMethods); ++m) {
    const Method& method = kMethods[m];
    const bool sound = (method.methods & kCompSoundBits) != 0;
    std::map<size_t, std::vector<uint8_t>> delivered;  // by size, shared by the ciphers
    for (const Cipher& cipher : kCiphers) {
      uint32_t seed = static_cast<uint32_t>(m * 100);
      for (size_t size : sizes) {
        vwriter::ArchiveFile file;
        file.name = method.label + "\\" + cipher.label + "\\" + std::to_string(size);
        file.data = sound ? vread::SoundData(size, seed) : vread::TextData(size, seed);
        if (size > 2 * sectorSize) {  // one sector of noise: stored even when packed
          const std::vector<uint8_t> noise = vread::NoiseData(sectorSize, seed);
          std::copy(noise.begin(), noise.end(), file.data.begin() + sectorSize);
        }
        ++seed;
        file.options.encrypt = cipher.encrypt;
        file.options.fixKey = cipher.fixKey;
        if (method.kind != Kind::kStored) file.options.packer = &packers[m];
        if (delivered.count(size) == 0) {
          delivered[size] = method.kind == Kind::kMulti
                                ? vread::Delivered(file.data, method.methods, sectorSize)
                                : file.data;
        }
        expected.push_back({file.name, delivered[size]});
        files.push_back(std::move(file));
      }
    }
  }

  vwriter::WriterOptions options;
  options.sectorShift = placement.shift;
  options.prefix.assign(placement.prefix, 'X');
  options.trailingBytes = placement.prefix != 0 ? 24 : 0;
  HANDLE archive = Open(Put("a.vlm", Build(files, options)));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ArchiveFromHandle(archive)->archiveOffset, (placement.prefix + 511) / 512 * 512);

  for (const Expected& e : expected) {
    HANDLE file = nullptr;
    ASSERT_TRUE(VFileOpenFile(archive, e.name.c_str(), 0, &file)) << e.name;
    const uint32_t size = static_cast<uint32_t>(e.bytes.size());
    uint8_t none = 0;
    uint32_t count = 77;
    if (size == 0) {
      EXPECT_TRUE(VFileReadFile(file, &none, 0, &count, nullptr)) << e.name;
      EXPECT_EQ(count, 0u);
    } else {
      const vread::ReadResult whole = Read(file, size);
      EXPECT_TRUE(whole.ok) << e.name << " " << whole.error;
      EXPECT_EQ(whole.count, size) << e.name;
      EXPECT_TRUE(whole.bytes == e.bytes) << e.name;
    }
    const vread::ReadResult after = Read(file, 1);
    EXPECT_FALSE(after.ok) << e.name;
    EXPECT_EQ(after.error, static_cast<DWORD>(ERROR_HANDLE_EOF)) << e.name;
    EXPECT_EQ(after.count, 0u) << e.name;
    EXPECT_TRUE(VFileCloseFile(file));

    ASSERT_TRUE(VFileOpenFile(archive, e.name.c_str(), 0, &file)) << e.name;
    ReadInPieces(file, e, sectorSize);
    EXPECT_TRUE(VFileCloseFile(file));
    ASSERT_TRUE(VFileOpenFile(archive, e.name.c_str(), 0, &file)) << e.name;
    ReadAtOffsets(file, e, sectorSize);
    EXPECT_TRUE(VFileCloseFile(file));
  }
  EXPECT_TRUE(VFileCloseArchive(archive));
}

INSTANTIATE_TEST_SUITE_P(Placements, FileReadRoundTrip,
                         testing::Values(Placement{0, 0}, Placement{0, 1000}, Placement{3, 0},
                                         Placement{3, 89600}, Placement{8, 0}, Placement{8, 700}),
                         PlacementName);

}  // namespace
