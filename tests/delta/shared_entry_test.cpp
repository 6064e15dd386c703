// The shared entry: pieces written from an archive's shared entry and found
// by their names (one spanning frames, an empty one, names in another case),
// and damaged or hostile entries that must fail without writing anything.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "delta/delta_format.h"
#include "delta/shared_format.h"
#include "delta_encode.h"
#include "file/format.h"
#include "test_support.h"
#include "vapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Piece {
  std::string name;
  std::string bytes;
};

Bytes Entry(const std::vector<Piece>& pieces) {
  std::vector<vdeltaenc::SharedPiece> shared;
  for (const Piece& piece : pieces) {
    shared.push_back({piece.name, reinterpret_cast<const uint8_t*>(piece.bytes.data()),
                      piece.bytes.size()});
  }
  Bytes entry;
  EXPECT_TRUE(vdeltaenc::MakeSharedEntry(shared, 3, entry));
  return entry;
}

// Text that packs, but not to nothing: numbered lines.
std::string Lines(const std::string& word, size_t size) {
  std::string text;
  for (uint32_t i = 0; text.size() < size; ++i) {
    text += word + " " + std::to_string(i * 2654435761u) + "\r\n";
  }
  text.resize(size);
  return text;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An archive holding `entry` as its shared entry, opened.
class SharedArchive {
 public:
  SharedArchive(const vtest::TempDir& folder, const Bytes& entry) {
    std::vector<vwriter::ArchiveFile> files;
    files.push_back(vwriter::ArchiveFile{vdelta::kSharedEntryName, entry, {}});
    std::string error;
    const std::string path = folder.File("shared.vlm");
    EXPECT_TRUE(vwriter::WriteArchiveFile(path, files, vwriter::WriterOptions(), error)) << error;
    EXPECT_TRUE(VFileOpenArchive(path.c_str(), 0, 0, &archive_)) << GetLastError();
  }
  ~SharedArchive() {
    if (archive_ != nullptr) VFileCloseArchive(archive_);
  }
  HANDLE get() const { return archive_; }

 private:
  HANDLE archive_ = nullptr;
};

const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      {"icons\\a.svg", "<svg><path d=\"M1 2L3 4\"/></svg>"},
      {"empty.txt", ""},
      // Past the first frame and across the next: read from two frames.
      {"big.js", Lines("function", vdelta::kSharedFrameBytes + 70000)},
      {"icons\\b.svg", "<svg><path d=\"M1 2L3 5\"/></svg>"},
      {"tail.txt", Lines("tail", vdelta::kSharedFrameBytes + 10)},
      {"ICONS\\A.SVG", "a later piece of the same name"},
  };
  return pieces;
}

TEST(SharedEntry, WritesEachPieceFoundByItsName) {
  vtest::TempDir folder;
  SharedArchive archive(folder, Entry(Pieces()));
  ASSERT_NE(nullptr, archive.get());
  for (size_t i = 0; i + 1 < Pieces().size(); ++i) {
    const Piece& piece = Pieces()[i];
    SCOPED_TRACE(piece.name);
    uint32_t size = ~0u;
    ASSERT_TRUE(VDeltaFindShared(archive.get(), piece.name.c_str(), &size)) << GetLastError();
    EXPECT_EQ(piece.bytes.size(), size);
    const std::string target = folder.File("out" + std::to_string(i));
    // A file there is replaced.
    std::ofstream(target, std::ios::binary) << "old content";
    ASSERT_TRUE(VDeltaExtractShared(archive.get(), piece.name.c_str(), target.c_str()))
        << GetLastError();
    EXPECT_TRUE(ReadFileText(target) == piece.bytes);
  }
  // Names match without regard to case; the first piece of a name counts.
  const std::string target = folder.File("case");
  ASSERT_TRUE(VDeltaExtractShared(archive.get(), "Icons\\A.svg", target.c_str()));
  EXPECT_EQ(Pieces()[0].bytes, ReadFileText(target));

  // What is not there, and arguments that are missing.
  uint32_t size = 0;
  EXPECT_FALSE(VDeltaFindShared(archive.get(), "icons\\c.svg", &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_FALSE(VDeltaFindShared(archive.get(), "icons\\a.sv", &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_FALSE(VDeltaExtractShared(archive.get(), "nothing", folder.File("none").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ("", ReadFileText(folder.File("none")));
  EXPECT_FALSE(VDeltaFindShared(archive.get(), "", &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(VDeltaFindShared(archive.get(), "empty.txt", nullptr));
  EXPECT_FALSE(VDeltaExtractShared(nullptr, "empty.txt", target.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  // An archive without a shared entry has no piece.
  vtest::TempDir other;
  std::vector<vwriter::ArchiveFile> files = {vwriter::ArchiveFile{"a.txt", {'a'}, {}}};
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(other.File("plain.vlm"), files, vwriter::WriterOptions(),
                                        error));
  HANDLE plain = nullptr;
  ASSERT_TRUE(VFileOpenArchive(other.File("plain.vlm").c_str(), 0, 0, &plain));
  EXPECT_FALSE(VDeltaFindShared(plain, "a.txt", &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  VFileCloseArchive(plain);
}

TEST(SharedEntry, RefusesWhatItsEncoderCannotCarry) {
  Bytes entry;
  const uint8_t byte = 1;
  const std::string longName(256, 'n');
  EXPECT_FALSE(vdeltaenc::MakeSharedEntry({{"", &byte, 1}}, 3, entry));
  EXPECT_FALSE(vdeltaenc::MakeSharedEntry({{longName, &byte, 1}}, 3, entry));
  // An index past what the runner holds.
  std::vector<vdeltaenc::SharedPiece> many(vdelta::kSharedIndexMost / 200 + 1,
                                           {std::string(195, 'x'), &byte, 1});
  EXPECT_FALSE(vdeltaenc::MakeSharedEntry(many, 3, entry));
  EXPECT_TRUE(vdeltaenc::MakeSharedEntry({}, 3, entry));
}

// The parts of an entry, to put together again otherwise.
struct Parts {
  Bytes header;                // kSharedHeaderSize bytes
  Bytes index;                 // the index frame
  std::vector<Bytes> frames;   // the content frames
};

Parts Split(const Bytes& entry) {
  Parts parts;
  parts.header.assign(entry.begin(), entry.begin() + vdelta::kSharedHeaderSize);
  const uint32_t frames = vformat::Load32(entry.data() + vdelta::kSharedHeaderFrames);
  size_t at = vdelta::kSharedHeaderSize + frames * 4;
  const uint32_t indexPacked = vformat::Load32(entry.data() + vdelta::kSharedHeaderIndexPacked);
  parts.index.assign(entry.begin() + static_cast<long>(at),
                     entry.begin() + static_cast<long>(at + indexPacked));
  at += indexPacked;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t size = vformat::Load32(entry.data() + vdelta::kSharedHeaderSize + 4 * i);
    parts.frames.emplace_back(entry.begin() + static_cast<long>(at),
                              entry.begin() + static_cast<long>(at + size));
    at += size;
  }
  return parts;
}

Bytes Join(const Parts& parts) {
  Bytes entry = parts.header;
  vformat::Store32(entry.data() + vdelta::kSharedHeaderFrames,
                   static_cast<uint32_t>(parts.frames.size()));
  vformat::Store32(entry.data() + vdelta::kSharedHeaderIndexPacked,
                   static_cast<uint32_t>(parts.index.size()));
  for (const Bytes& frame : parts.frames) {
    entry.resize(entry.size() + 4);
    vformat::Store32(entry.data() + entry.size() - 4, static_cast<uint32_t>(frame.size()));
  }
  entry.insert(entry.end(), parts.index.begin(), parts.index.end());
  for (const Bytes& frame : parts.frames) entry.insert(entry.end(), frame.begin(), frame.end());
  return entry;
}

TEST(SharedEntry, RefusesDamagedAndHostileEntriesAndKeepsTheTarget) {
  const Bytes good = Entry(Pieces());
  const Parts parts = Split(good);
  ASSERT_EQ(good, Join(parts));
  ASSERT_EQ(3u, parts.frames.size());
  auto field = [&](uint32_t offset, uint32_t value) {
    Bytes bad = good;
    vformat::Store32(bad.data() + offset, value);
    return bad;
  };
  Parts shortContent = parts;  // the index's sizes need a frame more
  shortContent.frames.pop_back();
  Parts extraFrame = parts;  // one frame more than the sizes need
  extraFrame.frames.push_back(parts.frames.back());
  Parts swapped = parts;  // a frame of the wrong size where another should be
  std::swap(swapped.frames[1], swapped.frames[2]);
  Parts brokenFrame = parts;
  brokenFrame.frames[1][brokenFrame.frames[1].size() / 2] ^= 0x55;
  Parts brokenIndex = parts;
  brokenIndex.index[brokenIndex.index.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    Bytes entry;
    const char* piece;
  } cases[] = {
      {"no header", Bytes(good.begin(), good.begin() + 10), "big.js"},
      {"another magic", field(vdelta::kSharedHeaderMagic, 0x1A455357u), "big.js"},
      {"another version", field(vdelta::kSharedHeaderVersion, 2), "big.js"},
      {"a frame table past the entry", field(vdelta::kSharedHeaderFrames, 0x40000000u), "big.js"},
      {"an index past the runner's bound",
       field(vdelta::kSharedHeaderIndexSize, vdelta::kSharedIndexMost + 1), "big.js"},
      {"an index size the frame does not make", field(vdelta::kSharedHeaderIndexSize, 40),
       "big.js"},
      {"more pieces than the index holds", field(vdelta::kSharedHeaderPieces, 7), "big.js"},
      {"fewer pieces than the index holds", field(vdelta::kSharedHeaderPieces, 5), "big.js"},
      {"a truncated entry", Bytes(good.begin(), good.end() - 1), "big.js"},
      {"bytes past the last frame", [&] { Bytes b = good; b.push_back(0); return b; }(), "big.js"},
      {"content short of the sizes", Join(shortContent), "icons\\a.svg"},
      {"a frame too many", Join(extraFrame), "icons\\a.svg"},
      {"frames out of order", Join(swapped), "tail.txt"},
      {"a damaged frame", Join(brokenFrame), "tail.txt"},
      {"a damaged index", Join(brokenIndex), "icons\\a.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir folder;
    SharedArchive archive(folder, c.entry);
    ASSERT_NE(nullptr, archive.get());
    const std::string target = folder.File("kept.txt");
    std::ofstream(target, std::ios::binary) << "kept";
    EXPECT_FALSE(VDeltaExtractShared(archive.get(), c.piece, target.c_str()));
    EXPECT_EQ(static_cast<DWORD>(VELLUM_ERROR_FILE_CORRUPT), GetLastError());
    EXPECT_EQ("kept", ReadFileText(target));
  }
}

}  // namespace
