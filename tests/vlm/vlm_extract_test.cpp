// vlm create --pack and vlm extract as their users run them: packing chosen
// per file by pattern, extracting everything or named files, per-file
// failures counted in the exit code, names that would leave the output
// folder, quiet mode, paths as long as Linux takes, the folders made for a
// file that fails removed again, and the temporary files an earlier run
// left swept away.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "archive_writer.h"
#include "file/format.h"
#include "file/temporary_name.h"
#include "read_fixture.h"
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

// A name differing only in case from a link in the output folder is that
// link for the platform layer that writes it: refused, the link and the
// file behind it kept.
TEST_F(VlmExtract, ANameInAnotherCaseThanALinkIsRefused) {
  vwriter::ArchiveFile file;
  file.name = "victim.txT";
  file.data.assign(5, 'n');
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(At("case.vlm"), {file}, vwriter::WriterOptions(), error))
      << error;
  fs::create_directories(root() / "out");
  fs::create_directories(root() / "outside");
  std::ofstream(root() / "outside" / "victim.txt") << "kept";
  fs::create_symlink(root() / "outside" / "victim.txt", root() / "out" / "victim.txt");
  const auto result = Vlm({"extract", At("case.vlm"), "-o", At("out")});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("meets a link"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::is_symlink(root() / "out" / "victim.txt"));
  std::ifstream kept(root() / "outside" / "victim.txt");
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ("kept", text);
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

// Every file below `folder` ('/' between folders), and every folder as
// "NAME/".
std::vector<std::string> Everything(const fs::path& folder) {
  std::vector<std::string> found;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    found.push_back(it->path().lexically_relative(folder).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(VlmExtract, PathsAsLongAsLinuxTakesThemComeOut) {
  // A path of more than 300 characters below the output folder, and a
  // name of 255 bytes, both as vlm create stores them.
  const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                           std::string(100, 'c') + "/file.txt";
  const std::string longest(255, 'n');
  Write(root() / "long" / deep, "deep");
  Write(root() / "long" / longest, "a long name");
  ASSERT_EQ(Vlm({"create", At("long.vlm"), At("long")}).exitCode, 0);
  const auto extracted = Vlm({"extract", At("long.vlm"), "-o", At("out")});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
  EXPECT_NE(extracted.output.find("2 extracted, 0 failed"), std::string::npos) << extracted.output;
  EXPECT_GT(At("out/" + deep).size(), 300u);
  EXPECT_EQ(Read(root() / "out" / deep), "deep");
  EXPECT_EQ(Read(root() / "out" / longest), "a long name");
  // Again over them: each replaced whole.
  EXPECT_EQ(Vlm({"extract", "-q", At("long.vlm"), "-o", At("out")}).exitCode, 0);
  EXPECT_EQ(Read(root() / "out" / longest), "a long name");

  // Beyond that, refused before any folder is made: a part of 256 bytes,
  // a path of 4096 bytes from the root. One of 4095 comes out.
  const size_t folder = (fs::canonical(root()) / "past").string().size();
  auto path = [](size_t length, char c) {
    std::string name(length, c);
    for (size_t i = 200; i < name.size(); i += 201) name[i] = '\\';
    return name;
  };
  std::vector<vwriter::ArchiveFile> files = {vread::Data(std::string(256, 'p'), {'p'}),
                                             vread::Data("f\\" + std::string(256, 'q'), {'q'}),
                                             vread::Data(path(4095 - folder, 'x'), {'x'}),
                                             vread::Data(path(4094 - folder, 'y'), {'y'})};
  vfixture::Save(At("past.vlm"), vfixture::Build(files));
  const auto refused = Vlm({"extract", At("past.vlm"), "-o", At("past")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("1 extracted, 3 failed"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find(": a part of the name is longer than 255 bytes, the most Linux "
                                "takes; not extracted\n"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find(": its path would be 4096 bytes long, more than the 4095 Linux "
                                "takes; not extracted\n"),
            std::string::npos)
      << refused.output;
  const std::vector<std::string> made = Everything(root() / "past");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back().size() + folder + 1, 4095u);
  EXPECT_EQ(made.back()[0], 'y') << "only the folders of the path that fits";
  const std::string fits = path(4094 - folder, 'y');
  EXPECT_EQ(made.size(), 1u + static_cast<size_t>(std::count(fits.begin(), fits.end(), '\\')))
      << "its folders and the file";
}

TEST_F(VlmExtract, AFailedFileLeavesNoFolderItMadeAndNoTemporaryFile) {
  const vwriter::SectorPacker broken = vread::DamagingPacker(vread::Damage::kNoMethod);
  std::vector<uint8_t> damaged = vread::TextData(3 * 4096, 7);
  damaged[4096] = 'Z';  // its second sector cannot be unpacked
  const std::vector<vwriter::ArchiveFile> files = {
      vread::Data("new\\deeper\\bad.bin", damaged, &broken),  // both folders made for it
      vread::Data("there\\made\\bad.bin", damaged, &broken),  // "there" was there already
      vread::Data("shared\\good.txt", {'g'}),                    // made for a file that came out
      vread::Data("shared\\bad.bin", damaged, &broken),
      vread::Data("shared\\inner\\bad.bin", damaged, &broken),
  };
  vfixture::Save(At("bad.vlm"), vfixture::Build(files));
  Write(root() / "out" / "there" / "old.txt", "old");
  const auto result = Vlm({"extract", At("bad.vlm"), "-o", At("out")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("1 extracted, 4 failed"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("vlm: new\\deeper\\bad.bin: sector 1 (from byte 4096) cannot be "
                               "unpacked"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(Everything(root() / "out"),
            (std::vector<std::string>{"shared/", "shared/good.txt", "there/", "there/old.txt"}));
}

TEST_F(VlmExtract, TemporaryFilesAnEarlierRunLeftAreSweptWhereItWrites) {
  ASSERT_EQ(Vlm({"create", At("a.vlm"), At("tree")}).exitCode, 0);
  // What a run ended midway left: in a folder written (the output and
  // Data) and in one not written; and a user's file of a near name.
  char left[kTemporaryNameLength + 1];
  TemporaryName(0x2A, 1, left);
  Write(root() / "out" / left, "left");
  Write(root() / "out" / "Data" / left, "left");
  Write(root() / "out" / "other" / left, "left");
  Write(root() / "out" / "~0000002a0001.tmp", "a user's");
  const auto result = Vlm({"extract", "-q", At("a.vlm"), "-o", At("out")});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(Everything(root() / "out"),
            (std::vector<std::string>{"Data/", "Data/table.bin", "Sound/", "Sound/hit.wav",
                                      "empty.dat", "other/", "other/" + std::string(left),
                                      "readme.txt", "~0000002a0001.tmp"}));
}

}  // namespace
