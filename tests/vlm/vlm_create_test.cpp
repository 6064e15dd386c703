// vlm create streams its archive: the bytes are those the in-memory writer
// builds from the same files for every kind of option (the fixture lists
// the files as create does and signs in memory as a signer would), its
// memory does not grow with its input, a long create shows a progress bar on
// a terminal, and a create that fails leaves what was there as it was, with
// no temporary file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_signer.h"
#include "archive_writer.h"
#include "commands.h"
#include "fault_injection.h"
#include "file/format.h"
#include "sector_packers.h"
#include "signing_key.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;
using vwriter::ArchiveFile;

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

std::string Sound(size_t frames) {
  std::string pcm;
  for (size_t i = 0; i < frames * 2; ++i) {
    const int value = static_cast<int>(9000 * std::sin(static_cast<double>(i / 2) * 0.03));
    pcm += static_cast<char>(value & 0xFF);
    pcm += static_cast<char>((value >> 8) & 0xFF);
  }
  return pcm;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The packers the options of the cases name, as create makes them.
struct Packers {
  vwriter::SectorPacker huffmanImplode = vwriter::MultiMethodPacker(VCOMP_HUFFMAN | VCOMP_IMPLODE);
  vwriter::SectorPacker implode = vwriter::MultiMethodPacker(VCOMP_IMPLODE);
  vwriter::SectorPacker soundHuffman =
      vwriter::MultiMethodPacker(VCOMP_ADPCM_STEREO | VCOMP_HUFFMAN);
  vwriter::SectorPacker imploded = vwriter::ImplodePacker();
  vwriter::SectorPacker textImploded = vwriter::ImplodePacker({1, 5});
};

class VlmCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : Tree()) Write(root() / "tree" / name, bytes);
    Write(root() / "single.dat", "1234567");
    Write(root() / "program.exe", "MZ" + Pattern(1300, 2));
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  // The tree's files by path, in the order create lists them: names sorted,
  // '\' between folders.
  static std::vector<std::pair<std::string, std::string>> Tree() {
    return {{"Data/random.bin", Pattern(10000, 1)}, {"Data/zeros.bin", std::string(20000, '\0')},
            {"empty.dat", ""},
            {"readme.txt", [] {
               std::string text;
               while (text.size() < 9000) text += "the patch runner reads an archive\r\n";
               return text;
             }()},
            {"sound/tone.wav", Sound(4000)}};
  }
  // The files of `vlm create ARCHIVE tree single.dat`.
  static std::vector<ArchiveFile> Files() {
    std::vector<ArchiveFile> files;
    for (const auto& [path, bytes] : Tree()) {
      std::string name = path;
      for (char& c : name) {
        if (c == '/') c = '\\';
      }
      files.push_back(ArchiveFile{name, Bytes(bytes), {}});
    }
    files.push_back(ArchiveFile{"single.dat", Bytes("1234567"), {}});
    return files;
  }

  vtest::TempDir folder_;
};

// What --compress/--implode, --encrypt and --fix-key give every file.
void Every(std::vector<ArchiveFile>& files, const vwriter::SectorPacker* packer, bool encrypt,
           bool fixKey) {
  for (ArchiveFile& file : files) {
    file.options.packer = packer;
    file.options.encrypt = encrypt || fixKey;
    file.options.fixKey = fixKey;
  }
}

// Fills the signature entry of the archive in `host`, at `start`, as a
// signer does: the digest of the archive with the entry as zeros.
void SignInMemory(std::vector<uint8_t>& host, size_t start, const EVP_PKEY* key) {
  const vformat::ArchiveHeader header = vformat::DecodeHeader(&host[start]);
  std::vector<vformat::BlockEntry> blocks(header.blockTableCount);
  std::vector<uint8_t> table(&host[start + header.blockTableOffset],
                             &host[start + header.blockTableOffset] +
                                 vformat::TableBytes(header.blockTableCount));
  vformat::DecodeBlockTable(table.data(), header.blockTableCount, blocks.data());
  const vformat::BlockEntry& entry = blocks.back();  // the signature comes last
  uint8_t digest[vsign::kDigestBytes];
  vsign::ArchiveDigest(&host[start], header.archiveSize, entry.offset, entry.fileSize, digest);
  std::vector<uint8_t> data;
  std::string error;
  ASSERT_TRUE(vsign::SignatureEntryData(key, digest, data, error)) << error;
  ASSERT_EQ(data.size(), entry.fileSize);
  std::copy(data.begin(), data.end(), host.begin() + static_cast<std::ptrdiff_t>(start + entry.offset));
}

TEST_F(VlmCreate, StreamedAsTheInMemoryWriterBuildsIt) {
  std::string error;
  const vsign::Key key = vsign::GenerateKey(1024, error);
  ASSERT_NE(key, nullptr) << error;
  ASSERT_TRUE(vsign::SavePrivateKey(At("k.key"), key.get(), false, error)) << error;
  const Packers packers;
  using Adjust = void (*)(vwriter::WriterOptions&, std::vector<ArchiveFile>&, const Packers&);
  const struct Case {
    const char* label;
    std::vector<std::string> options;
    Adjust adjust;
    bool sign;
  } cases[] = {
      {"stored", {}, [](auto&, auto&, auto&) {}, false},
      {"512-byte sectors, a given table size", {"--sector-shift", "0", "--hash-table-size", "33"},
       [](auto& o, auto&, auto&) {
         o.sectorShift = 0;
         o.hashTableCount = 33;
       },
       false},
      {"16 KB sectors, enciphered", {"--sector-shift", "5", "--encrypt"},
       [](auto& o, auto& f, auto&) {
         o.sectorShift = 5;
         Every(f, nullptr, true, false);
       },
       false},
      {"a fixed key", {"--fix-key", "--sector-shift", "1"},
       [](auto& o, auto& f, auto&) {
         o.sectorShift = 1;
         Every(f, nullptr, false, true);
       },
       false},
      {"huffman and implode, enciphered", {"--compress", "huffman,implode", "--encrypt"},
       [](auto&, auto& f, auto& p) { Every(f, &p.huffmanImplode, true, false); }, false},
      {"imploded, a fixed key", {"--implode", "--fix-key"},
       [](auto&, auto& f, auto& p) { Every(f, &p.imploded, false, true); }, false},
      {"packing by pattern",
       {"--pack", "*.wav=adpcm-stereo+huffman", "--pack", "data\\*=imploded:text:2048", "--pack",
        "*.txt=stored", "--pack", "*=implode"},
       [](auto&, auto& f, auto& p) {
         for (ArchiveFile& file : f) {
           const std::string& name = file.name;
           file.options.packer = name == "sound\\tone.wav"      ? &p.soundHuffman
                                 : name.rfind("Data\\", 0) == 0 ? &p.textImploded
                                 : name == "readme.txt"         ? nullptr
                                                                : &p.implode;
         }
       },
       false},
      {"behind a program, with a trailer, no name list",
       {"--prefix", "PROGRAM", "--trailer", "--no-name-list"},
       [](auto& o, auto&, auto&) {
         o.prefix = Bytes("MZ" + Pattern(1300, 2));
         o.trailingBytes = 24;
         o.nameList = false;
       },
       false},
      {"signed", {"--sign", "KEY"}, [](auto&, auto&, auto&) {}, true},
      {"signed behind a program, packed, a fixed key",
       {"--sign", "KEY", "--prefix", "PROGRAM", "--trailer", "--compress", "implode", "--fix-key"},
       [](auto& o, auto& f, auto& p) {
         o.prefix = Bytes("MZ" + Pattern(1300, 2));
         o.trailingBytes = 24;
         Every(f, &p.implode, false, true);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments = {"create", At("a.vlm"), At("tree"), At("single.dat")};
    for (const std::string& option : c.options) {
      arguments.push_back(option == "KEY" ? At("k.key") : option == "PROGRAM" ? At("program.exe") : option);
    }
    const auto created = Vlm(arguments);
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(created.output, "");

    vwriter::WriterOptions options;
    options.largeFileAlignment = vwriter::kDefaultFileAlignment;
    std::vector<ArchiveFile> files = Files();
    c.adjust(options, files, packers);
    if (c.sign) options.signatureSize = vsign::SignatureEntrySize(key.get());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(vwriter::WriteArchive(files, options, expected, error)) << error;
    const size_t start = (options.prefix.size() + 511) / 512 * 512;
    if (c.sign) SignInMemory(expected, start, key.get());
    EXPECT_TRUE(Read(At("a.vlm")) == std::string(expected.begin(), expected.end()))
        << "the streamed archive differs";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 5)
      << "a temporary file was left";
}

// Stored files of 64 KB and more start at multiples of 4096 in the host
// file unless --no-align: the archive is the in-memory writer's with that
// alignment, behind a program and signed too.
TEST_F(VlmCreate, LargeStoredFilesAreAlignedUnlessToldNot) {
  std::string error;
  const vsign::Key key = vsign::GenerateKey(1024, error);
  ASSERT_NE(key, nullptr) << error;
  ASSERT_TRUE(vsign::SavePrivateKey(At("k.key"), key.get(), false, error)) << error;
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"a.txt", Pattern(1000, 3)}, {"b.bin", Pattern(70000, 4)}, {"c.txt", Pattern(500, 5)},
      {"d.bin", Pattern(65536, 6)}};
  std::vector<ArchiveFile> files;
  for (const auto& [name, bytes] : tree) {
    Write(root() / "large" / name, bytes);
    files.push_back(ArchiveFile{name, Bytes(bytes), {}});
  }
  const struct {
    std::vector<std::string> options;
    uint32_t alignment;
    bool behindAndSigned;
  } cases[] = {
      {{}, 4096, false},
      {{"--no-align"}, 0, false},
      {{"--prefix", At("program.exe"), "--sign", At("k.key")}, 4096, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    std::vector<std::string> arguments = {"create", At("a.vlm"), At("large")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto created = Vlm(arguments);
    ASSERT_EQ(created.exitCode, 0) << created.output;
    vwriter::WriterOptions options;
    options.largeFileAlignment = c.alignment;
    if (c.behindAndSigned) {
      options.prefix = Bytes("MZ" + Pattern(1300, 2));
      options.signatureSize = vsign::SignatureEntrySize(key.get());
    }
    std::vector<uint8_t> expected;
    ASSERT_TRUE(vwriter::WriteArchive(files, options, expected, error)) << error;
    const size_t start = (options.prefix.size() + 511) / 512 * 512;
    if (c.behindAndSigned) SignInMemory(expected, start, key.get());
    const std::string written = Read(At("a.vlm"));
    EXPECT_TRUE(written == std::string(expected.begin(), expected.end()))
        << "the archive differs from the writer's";
    const size_t large = written.find(tree[1].second);
    ASSERT_NE(large, std::string::npos);
    EXPECT_EQ(large % 4096 == 0, c.alignment != 0) << "b.bin at " << large;
  }
}

// Sectors whose buffers the 32-bit runner cannot be relied on to reserve
// are refused, with the reason, before anything is written; the bound
// itself is made, and the archive reads back.
TEST_F(VlmCreate, SectorShiftsPastWhatTheRunnerCanReserveAreRefused) {
  const struct {
    const char* shift;
    const char* says;  // null: made
  } cases[] = {
      {"0", nullptr},
      {"15", nullptr},
      {"16", "sector shift 16 makes sectors of 32 MiB, more than a 32-bit Windows patch can be "
             "relied on to reserve; at most 15 (16 MiB sectors)"},
      {"21", "sector shift 21 makes sectors of 1024 MiB"},
      {"22", "sector shift 22 is past the format's largest, 21; at most 15"},
      {"4294967295", "sector shift 4294967295 is past"},
  };
  EXPECT_EQ(vwriter::kRunnerSectorShiftLimit, 15u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    fs::remove(root() / "a.vlm");
    const auto result = Vlm({"create", At("a.vlm"), At("single.dat"), "--sector-shift", c.shift});
    if (c.says == nullptr) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_EQ(Vlm({"check", At("a.vlm")}).exitCode, 0);
      continue;
    }
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output.find("vlm: --sector-shift: " + std::string(c.says)), 0u) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_FALSE(fs::exists(root() / "a.vlm"));
  }
}

// Found while making create stream: a file in the tree that is a link was
// named by its target's path from the tree ("..\\outside\\t.txt").
TEST_F(VlmCreate, RegressionALinkInTheTreeIsStoredUnderItsOwnName) {
  Write(root() / "outside" / "t.txt", "the target");
  fs::create_directories(root() / "linked");
  fs::create_symlink(root() / "outside" / "t.txt", root() / "linked" / "link.txt");
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("linked")}).exitCode, 0);
  const auto listed = Vlm({"list", At("a.vlm")});
  EXPECT_NE(listed.output.find(" link.txt\n"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find(".."), std::string::npos) << listed.output;
  ASSERT_EQ(Vlm({"extract", At("a.vlm"), "-o", At("out")}).exitCode, 0);
  EXPECT_EQ(Read(root() / "out" / "link.txt"), "the target");
}

TEST_F(VlmCreate, RegressionTheArchiveBeingReplacedIsNoInputOfItsOwn) {
  Write(root() / "tree" / "x.txt", "x");
  ASSERT_EQ(Vlm({"create", At("tree/a.vlm"), At("tree")}).exitCode, 0);
  const std::string first = Read(root() / "tree" / "a.vlm");
  // Again, with the archive inside the folder it is made from, named as a
  // file of the tree and as an input of its own.
  const auto again = Vlm({"create", At("tree/a.vlm"), At("tree"), At("tree/a.vlm")});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("skipped " + At("tree/a.vlm") + ": it is the archive being written"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(Read(root() / "tree" / "a.vlm"), first);
}

// The peak memory of `vlm ARGUMENTS` run in a child of the test's process.
long PeakKilobytes(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) _exit(RunVlm(arguments));
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

TEST_F(VlmCreate, MemoryDoesNotGrowWithTheInput) {
  // Files of holes: read as zeros, they cost the disk nothing.
  for (const auto& [name, size] : {std::pair{"small.bin", 1 << 20}, std::pair{"large.bin", 48 << 20}}) {
    Write(root() / "in" / name, "");
    fs::resize_file(root() / "in" / name, static_cast<uintmax_t>(size));
  }
  for (const char* option : {"--sector-shift=3", "--encrypt"}) {
    SCOPED_TRACE(option);
    const long small = PeakKilobytes({"create", "-q", At("s.vlm"), At("in/small.bin"), option});
    const long large = PeakKilobytes({"create", "-q", At("l.vlm"), At("in/large.bin"), option});
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // A file read whole would add its 47 MB, twice over when copied.
    EXPECT_LT(large - small, 8 * 1024) << small << " KB for 1 MB, " << large << " KB for 48 MB";
    EXPECT_GT(fs::file_size(At("l.vlm")), 48u << 20);
  }
}

// What `vlm ARGUMENTS` writes to standard error when that is a terminal.
std::string OnATerminal(const std::vector<std::string>& arguments) {
  int master = -1;
  int terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return "(no terminal)";
  const std::string program = vtest::SiblingProgram("vlm");
  const pid_t child = fork();
  if (child == 0) {
    dup2(terminal, STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(terminal);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(master, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "(failed)";
}

TEST_F(VlmCreate, ALongCreateShowsItsProgressOnATerminal) {
  Write(root() / "in" / "large.bin", "");
  fs::resize_file(root() / "in" / "large.bin", 9u << 20);
  const std::string bar = OnATerminal({"create", At("a.vlm"), At("in"), At("tree")});
  EXPECT_NE(bar.find("\r[########################################] 100%"), std::string::npos) << bar;
  size_t draws = 0;  // one per whole percent reached: one per MB read here
  for (size_t at = bar.find("\r["); at != std::string::npos; at = bar.find("\r[", at + 1)) ++draws;
  EXPECT_GE(draws, 9u) << bar;
  // The bar is cleared at the end.
  EXPECT_EQ(bar.substr(bar.size() > 50 ? bar.size() - 50 : 0).find_first_not_of("\r "),
            std::string::npos)
      << bar;
  EXPECT_EQ(OnATerminal({"create", "-q", At("a.vlm"), At("in")}), "");
  EXPECT_EQ(OnATerminal({"create", At("a.vlm"), At("tree")}), "") << "a short create shows none";
}

TEST_F(VlmCreate, AFailedCreateLeavesWhatWasThere) {
  const struct Case {
    const char* label;
    const char* rule;                 // a fault of the platform's calls, as FaultPlan::Add takes it
    std::vector<std::string> inputs;  // under the test's folder, or absolute
    const char* says;                 // after "vlm: ", with ARCHIVE for the archive's path
  } cases[] = {
      {"a write fails", "fail:WriteFile:1:31", {"tree"},
       "cannot write ARCHIVE: A device attached to the system is not functioning."},
      {"the disk is full", "short:WriteFile:1:10", {"tree"},
       "cannot write ARCHIVE: There is not enough space on the disk."},
      {"the flush fails", "fail:FlushFileBuffers:1:31", {"tree"},
       "cannot write ARCHIVE: A device attached to the system is not functioning."},
      {"the temporary file cannot be made", "fail:CreateFileA:1:5", {"tree"},
       "cannot create ARCHIVE: Access is denied."},
      {"the move fails", "fail:MoveFileExA:1:5", {"tree"},
       "cannot replace ARCHIVE: Access is denied."},
      // A file whose size the system does not know holds more than it said.
      {"an input grew", nullptr, {"tree", "/proc/version"},
       "/proc/version: changed while it was read: it holds more than the 0 bytes it had"},
  };
  for (const bool existed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (existed ? ", over an archive" : ", no archive yet"));
      fs::remove_all(root() / "out");
      fs::create_directories(root() / "out");
      const std::string archive = At("out/a.vlm");
      if (existed) Write(archive, "the old archive");
      std::vector<std::string> arguments = {"create", "-q", archive};
      for (const std::string& input : c.inputs) arguments.push_back(input[0] == '/' ? input : At(input));
      int status = 0;
      testing::internal::CaptureStderr();
      {
        vtest::FaultPlan plan;
        if (c.rule != nullptr) {
          ASSERT_TRUE(plan.Add(c.rule));
        }
        status = RunVlm(arguments);
      }
      const std::string output = testing::internal::GetCapturedStderr();
      std::string says = c.says;
      if (says.find("ARCHIVE") != std::string::npos) says.replace(says.find("ARCHIVE"), 7, archive);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(output, "vlm: " + says + "\n");
      EXPECT_EQ(Read(archive), existed ? "the old archive" : "");
      EXPECT_EQ(fs::exists(archive), existed);
      EXPECT_EQ(std::distance(fs::directory_iterator(root() / "out"), fs::directory_iterator()),
                existed ? 1 : 0)
          << "a temporary file was left";
    }
  }
}

}  // namespace
