// vlm as its users run it: create, then list and info, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

// Runs vlm with argument lists in a temporary folder and judges it by exit code and printed text,
// and in two tests by the archive files it leaves. The fixture writes the same three inputs before
// each test: two files in a folder tree and one beside it. A typical test creates an archive,
// asserts exit code 0, then runs list or info on it and searches the output for fragments with
// exact column spacing, so a change in the layout of those reports breaks these tests.
class VlmTest : public ::testing::Test {
 protected:
  // The 9000 bytes of b.bin need three sectors at 4096 bytes each (2 * 4096 = 8192), while the
  // other two files fit in one.
  void SetUp() override {
    Write(root() / "tree" / "readme.txt", "hello");
    Write(root() / "tree" / "Data" / "b.bin", std::string(9000, 'b'));
    Write(root() / "single.dat", "1234567");
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }
  // GoogleTest builds a new fixture object for each test, so every test has its own folder object
  // and archive names need to be unique only within one test.
  vtest::TempDir folder_;
};

TEST_F(VlmTest, CreateThenListAndInfo) {
  const auto created = Vlm({"create", At("a.vlm"), At("tree"), At("single.dat"), "--encrypt"});
  ASSERT_EQ(created.exitCode, 0) << created.output;

  const auto listed = Vlm({"list", At("a.vlm")});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // Nothing is packed here, so both size columns agree even though the file is encrypted. Names
  // from a folder argument are relative to that folder: "tree" is not part of them.
  EXPECT_NE(listed.output.find("5          5 E     readme.txt"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("9000       9000 E     Data\\b.bin"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("7          7 E     single.dat"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("unknown"), std::string::npos) << listed.output;

  const auto info = Vlm({"info", At("a.vlm")});
  ASSERT_EQ(info.exitCode, 0) << info.output;
  // The line end in the pattern pins the whole value; without it, a longer text after the 0 would
  // pass too.
  EXPECT_NE(info.output.find("archive offset     0\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("sector shift       3 (sectors of 4096 bytes)"), std::string::npos);
  // Three input files plus the stored name list make four used entries, which leaves 4 of the 8
  // slots empty. The block table below counts the same four.
  EXPECT_NE(info.output.find("hash table count   8 (4 used, 0 deleted, 4 empty)"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("block table count  4 (4 files)"), std::string::npos);
}

TEST_F(VlmTest, OptionsReachTheArchive) {
  Write(root() / "prefix.exe", std::string(1000, 'M'));
  // Three of these options show up as changed numbers: shift 0 gives 512-byte sectors, a table
  // size of 33 becomes 64, the next power of two, and the 1000-byte prefix puts the archive at
  // 1024, the next multiple of 512.
  const auto created = Vlm({"create", At("b.vlm"), At("single.dat"), "--sector-shift", "0",
                            "--hash-table-size", "33", "--fix-key", "--prefix", At("prefix.exe"),
                            "--trailer", "--no-name-list"});
  ASSERT_EQ(created.exitCode, 0) << created.output;
  const auto info = Vlm({"info", At("b.vlm")});
  EXPECT_NE(info.output.find("archive offset     1024\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("sectors of 512 bytes"), std::string::npos);
  // One entry for one input: with --no-name-list no extra file is stored.
  EXPECT_NE(info.output.find("hash table count   64 (1 used"), std::string::npos);

  // Without a stored list the names come from a file.
  const auto unnamed = Vlm({"list", At("b.vlm")});
  EXPECT_NE(unnamed.exitCode, 0);
  EXPECT_NE(unnamed.output.find("--names"), std::string::npos) << unnamed.output;
  // The file mixes both kinds of line end and names a file that the archive does not hold; list
  // must accept both.
  Write(root() / "names.txt", "single.dat\r\nother.txt\n");
  const auto named = Vlm({"list", At("b.vlm"), "--names", At("names.txt")});
  ASSERT_EQ(named.exitCode, 0) << named.output;
  // The K flag comes with --fix-key, and E appears although --encrypt was not given.
  EXPECT_NE(named.output.find("7          7 EK    single.dat"), std::string::npos) << named.output;
}

TEST_F(VlmTest, PackedArchives) {
  Write(root() / "text" / "list.txt", std::string(20000, 'a') + std::string(20000, 'b'));
  for (const char* option :
       {"--compress=huffman,implode", "--implode", "--compress=zstd:19", "--pack=*=zstd"}) {
    // Each round writes p.vlm again, so create must also succeed when the output already exists.
    const auto created = Vlm({"create", At("p.vlm"), At("text"), option, "--encrypt"});
    ASSERT_EQ(created.exitCode, 0) << option << created.output;
    const auto listed = Vlm({"list", At("p.vlm")});
    // The option is made a std::string because == on two char pointers would compare addresses.
    // Only --implode is expected to show I; the other three options, even the one that names
    // implode among its methods, show C.
    const std::string flags = std::string(option) == "--implode" ? "IE" : "CE";
    const size_t line = listed.output.find("40000");
    ASSERT_NE(line, std::string::npos) << listed.output;
    // The row is cut from the plain size up to its line end, so the checks below cannot match text
    // from another row.
    const std::string row = listed.output.substr(line, listed.output.find('\n', line) - line);
    // The blanks on both sides make the match exact: "CEK" would not pass for "CE".
    EXPECT_NE(row.find(" " + flags + " "), std::string::npos) << row;
    // Skipping 5 characters passes the digits of "40000"; stoul then skips the padding and stops
    // after the next number.
    EXPECT_LT(std::stoul(row.substr(5)), 4000u) << row;  // the stored size
  }
}

// The level of METHOD:LEVEL reaches the packer: another level packs the
// text otherwise (not always smaller: on this text zstd's level 1 beats 19).
TEST_F(VlmTest, PackingLevelsReachThePacker) {
  std::string text;
  // The product is taken before the remainder, giving 0, 919, 838 and so on. As 7919 and 1000
  // share no factor, the numbers repeat only after 1000 lines, and the largest product, 3999 *
  // 7919, still fits a 32-bit int.
  for (int i = 0; i < 4000; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + " of the list\n";
  Write(root() / "levels" / "list.txt", text);
  std::vector<uintmax_t> sizes;
  for (const char* packing : {"*=zstd:1", "*=zstd:19", "*=implode:1", "*=implode:9"}) {
    // The count of sizes so far numbers the archives l0 to l3, in step with the indexes compared
    // after the loop.
    const std::string name = std::string("l") + std::to_string(sizes.size()) + ".vlm";
    // The assertion ends the test on a failed run, so sizes holds four entries whenever the
    // comparisons below are reached.
    ASSERT_EQ(Vlm({"create", At(name), At("levels"), "--pack", packing}).exitCode, 0) << packing;
    sizes.push_back(fs::file_size(root() / name));
  }
  EXPECT_NE(sizes[1], sizes[0]);
  EXPECT_NE(sizes[3], sizes[2]);
}

TEST_F(VlmTest, SameInputsGiveTheSameArchive) {
  ASSERT_EQ(Vlm({"create", At("one.vlm"), At("tree")}).exitCode, 0);
  ASSERT_EQ(Vlm({"create", At("two.vlm"), At("tree")}).exitCode, 0);
  // The two archives differ in file name and moment of creation, so neither may influence the
  // bytes written.
  EXPECT_EQ(Read(root() / "one.vlm"), Read(root() / "two.vlm"));
}

TEST_F(VlmTest, BadArgumentsAndBadArchivesFailWithOneLine) {
  Write(root() / "not-an-archive.vlm", std::string(3000, 'x'));
  // Each case pairs an argument list with a fragment that the error message must contain; the
  // exact exit code is not compared, only that it is not 0.
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{}, "subcommand"},
      {{"frobnicate"}, "frobnicate"},
      {{"create", At("c.vlm")}, "inputs"},
      {{"create", At("c.vlm"), At("missing")}, "no such file or folder"},
      {{"create", At("c.vlm"), At("tree"), "--sector-shift", "22"}, "sector-shift"},
      {{"create", At("c.vlm"), At("tree"), "--hash-table-size", "1"}, "cannot hold"},
      {{"create", At("c.vlm"), At("tree"), "--compress", "zip"}, "unknown packing method zip"},
      // Method sets that mean nothing.
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=adpcm-mono+adpcm-stereo"},
       "adpcm-mono and adpcm-stereo exclude each other"},
      {{"create", At("c.vlm"), At("tree"), "--compress", "huffman,implode,huffman"},
       "the packing method huffman is named twice"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=huffman+"}, "an empty packing method name"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=huffman+zstd"},
       "huffman and zstd exclude each other: zstd packs the whole sector"},
      {{"create", At("c.vlm"), At("tree"), "--compress", "zstd,implode"},
       "zstd and implode exclude each other"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=zstd:23"},
       "the level of zstd is from 1 to 22, not 23"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=zstd:"}, "the level of zstd is from 1 to 22, not empty"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=zstd:fast"}, "not fast"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=zstd:3:4"}, "give one level"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=huffman:3"},
       "the packing method huffman takes no level"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=imploded:text:binary"}, "give one literal mode"},
      {{"create", At("c.vlm"), At("tree"), "--pack", "*=imploded:1024:4096"}, "give one dictionary size"},
      {{"list", At("missing.vlm")}, "missing.vlm"},
      {{"list", At("not-an-archive.vlm")}, "no usable archive"},
      {{"info", At("not-an-archive.vlm")}, "no usable archive"},
      {{"info"}, "archive"},
  };
  for (const auto& c : cases) {
    const auto result = Vlm(c.arguments);
    // The first case has no arguments, so there is no element 0 to use as a label.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_NE(result.exitCode, 0) << label;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << label << ": " << result.output;
    // The first line end must also be the last character, which means exactly one line. For empty
    // output both sides would be npos and agree, but the search for the message above already
    // fails then.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << label << ": " << result.output;
  }
}

TEST_F(VlmTest, HelpListsTheCommands) {
  const auto help = Vlm({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word :
       {"create", "list", "info", "extract", "check", "keygen", "sign", "verify", "bundle"}) {
    // The words may stand anywhere in the help text, so this checks that they are mentioned, not
    // their order or layout.
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
}

}  // namespace
