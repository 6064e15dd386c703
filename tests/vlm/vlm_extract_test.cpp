// vlm create --pack and vlm extract as their users run them: packing chosen
// per file by pattern, extracting everything or named files, per-file
// failures counted in the exit code, names that would leave the output
// folder, and quiet mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "archive_writer.h"
#include "file/format.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

// The row of `name` in vlm list's output.
std::string Row(const std::string& listing, const std::string& name) {
  // The blank before the name and the newline after it make the name match as a whole: "table.bin"
  // does not find the row of "Data\table.bin". A name with no row gives "", in which the searches
  // for flags below find nothing, so the test fails.
  const size_t end = listing.find(" " + name + "\n");
  if (end == std::string::npos) return "";
  // `end` is the blank before the name, so searching backwards finds the newline that ends the row
  // above. For a first row rfind gives npos, and npos + 1 wraps to 0, the start of the listing.
  // The length runs to the name's last character and leaves its newline out.
  const size_t start = listing.rfind('\n', end);
  return listing.substr(start + 1, end + name.size() + 1 - start - 1);
}

// Each test gets a new folder with a tree of four files that suit different packings: repetitive
// text, one long run, 16-bit samples and an empty file. Archives and output folders go beside the
// tree, so they do not become its inputs.
class VlmExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 40) + " of the text\r\n";
    Write(root() / "tree" / "readme.txt", text);
    // 30003 bytes leave a short last sector: with the 1024-byte sectors of --sector-shift 1 that
    // is 29 full ones and 307 bytes, and the "end" shows whether the tail came through.
    Write(root() / "tree" / "Data" / "table.bin", std::string(30000, 'b') + "end");
    std::string sound;
    for (int i = 0; i < 20000; ++i) {
      // A sawtooth from -1000 to 999, written low byte first; 20000 samples make the 40000 bytes
      // checked after extraction.
      const int16_t sample = static_cast<int16_t>((i * 37) % 2000 - 1000);
      sound += static_cast<char>(sample & 0xFF);
      sound += static_cast<char>((sample >> 8) & 0xFF);
    }
    Write(root() / "tree" / "Sound" / "hit.wav", sound);
    Write(root() / "tree" / "empty.dat", "");
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }
  vtest::TempDir folder_;
};

TEST_F(VlmExtract, PackingByPatternThenEverythingComesBack) {
  // The last pattern matches every file, so the rows below hold only if an earlier match wins.
  // Only empty.dat falls through to it. "*.WAV" and "data\\*" are spelled in another case than the
  // files, so matching has to ignore case.
  const auto created = Vlm({"create", At("a.vlm"), At("tree"), "--fix-key", "--sector-shift", "1",
                            "--pack", "*.WAV=adpcm-stereo+huffman", "--pack",
                            "*.txt=imploded:text:2048", "--pack", "data\\*=stored", "--pack",
                            "*=huffman+implode"});
  ASSERT_EQ(created.exitCode, 0) << created.output;
  const auto listed = Vlm({"list", At("a.vlm")});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(Row(listed.output, "Sound\\hit.wav").find(" CEK "), std::string::npos) << listed.output;
  EXPECT_NE(Row(listed.output, "readme.txt").find(" IEK "), std::string::npos) << listed.output;
  // The blanks matter: " EK " cannot match inside " CEK " or " IEK ", so this row shows that the
  // stored file carries no packing flag.
  EXPECT_NE(Row(listed.output, "Data\\table.bin").find(" EK "), std::string::npos) << listed.output;
  EXPECT_NE(Row(listed.output, "empty.dat").find(" CEK "), std::string::npos) << listed.output;

  const auto extracted = Vlm({"extract", At("a.vlm"), "-o", At("out")});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  EXPECT_NE(extracted.output.find("4 extracted, 0 failed"), std::string::npos) << extracted.output;
  for (const char* name : {"readme.txt", "Data/table.bin", "empty.dat"}) {
    EXPECT_TRUE(fs::exists(root() / "out" / name)) << name;
    EXPECT_EQ(Read(root() / "out" / name), Read(root() / "tree" / name)) << name;
  }
  // Sound coding keeps the length, not every sample.
  EXPECT_EQ(fs::file_size(root() / "out" / "Sound" / "hit.wav"), 40000u);
  // The archive holds its name list under this name, but extracting everything neither writes it
  // nor counts it among the 4.
  EXPECT_FALSE(fs::exists(root() / "out" / "(contents)"));
}

TEST_F(VlmExtract, NamedFilesAndFailuresPerFile) {
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree"), "--encrypt"}).exitCode, 0);
  const auto some = Vlm({"extract", At("a.vlm"), "DATA\\TABLE.BIN", "missing.txt", "readme.txt",
                         "-o", At("out")});
  EXPECT_EQ(some.exitCode, 1) << some.output;
  EXPECT_NE(some.output.find("vlm: missing.txt: "), std::string::npos) << some.output;
  EXPECT_NE(some.output.find("2 extracted, 1 failed"), std::string::npos) << some.output;
  // Lookup ignores case, while the file is written under the spelling of the argument, not the one
  // in the archive.
  EXPECT_EQ(Read(root() / "out" / "DATA" / "TABLE.BIN"), Read(root() / "tree" / "Data" / "table.bin"));
  EXPECT_TRUE(fs::exists(root() / "out" / "readme.txt"));
  EXPECT_FALSE(fs::exists(root() / "out" / "empty.dat"));

  const auto quiet = Vlm({"extract", "-q", At("a.vlm"), "-o", At("quiet")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_TRUE(fs::exists(root() / "quiet" / "Sound" / "hit.wav"));

  const auto noArchive = Vlm({"extract", At("missing.vlm"), "-o", At("x")});
  EXPECT_EQ(noArchive.exitCode, 1);
  const auto noOutput = Vlm({"extract", At("a.vlm")});
  EXPECT_NE(noOutput.exitCode, 0);
  EXPECT_NE(noOutput.output.find("output"), std::string::npos) << noOutput.output;
}

TEST_F(VlmExtract, NamesThatWouldLeaveTheFolderAreRefused) {
  std::vector<vwriter::ArchiveFile> files;
  // Six names to refuse and one to accept: a parent step at the start, parent steps further in, a
  // rooted path, a drive prefix, a forward slash inside a name, and an empty part between two
  // backslashes.
  for (const char* name : {"..\\escape.txt", "a\\..\\..\\up.txt", "\\root.txt", "c:x.txt",
                           "a/b.txt", "a\\\\b.txt", "fine\\ok.txt"}) {
    vwriter::ArchiveFile file;
    file.name = name;
    file.data.assign(3, 'x');
    files.push_back(file);
  }
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(At("bad.vlm"), files, vwriter::WriterOptions(), error)) << error;
  // The output folder is two levels down, so a name that climbs one level would land in out/,
  // still inside the test's own folder, where the check below looks for it.
  const auto result = Vlm({"extract", At("bad.vlm"), "-o", At("out/inner")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("1 extracted, 6 failed"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(root() / "out" / "inner" / "fine" / "ok.txt"));
  EXPECT_FALSE(fs::exists(root() / "out" / "escape.txt"));
  EXPECT_FALSE(fs::exists(root() / "up.txt"));
  // Three of the refused names begin with "a", so this also shows that a name is judged before its
  // folders are made.
  EXPECT_FALSE(fs::exists(root() / "out" / "inner" / "a"));
}

TEST_F(VlmExtract, DamagedDataIsCountedAndLeavesNoFile) {
  // A stored file whose recorded size runs past the archive's end.
  vwriter::ArchiveFile file;
  file.name = "long.bin";
  file.data.assign(2000, 'L');
  std::vector<uint8_t> host;
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchive({file}, vwriter::WriterOptions(), host, error)) << error;
  // The archive starts at byte 0, as the default options give it no prefix. The tables are read
  // out, changed and put back, which leaves the file's data as written.
  vfixture::Tables tables = vfixture::GetTables(host, 0);
  tables.blocks[0].fileSize = 90000;  // the first entry is long.bin's
  vfixture::PutTables(host, 0, tables);
  std::ofstream(At("damaged.vlm"), std::ios::binary)
      .write(reinterpret_cast<const char*>(host.data()), static_cast<std::streamsize>(host.size()));

  const auto result = Vlm({"extract", At("damaged.vlm"), "-o", At("out")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("vlm: the archive's entry for long.bin is damaged (it claims 90000 "
                               "bytes; the archive holds "),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("0 extracted, 1 failed"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(root() / "out" / "long.bin"));
}

}  // namespace
