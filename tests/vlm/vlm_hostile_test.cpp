// vlm against hostile archives and output folders: links in the output
// folder, files that were there before a failed extraction, damaged and
// short sectors among good files (extract and check), a name list that
// claims 4 GB, sectors of 1 GB in a tiny archive, a path too long with a decoy at its cut, control
// characters in names, and a named pipe or device given as the archive.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.h"
#include "read_fixture.h"
#include "sector_packers.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

// The packer goes on as a pointer, so the tests below keep it in a local variable that outlives
// the Make call. Without one the file is built with a null packer.
vwriter::ArchiveFile Data(const std::string& name, const std::vector<uint8_t>& data,
                          const vwriter::SectorPacker* packer = nullptr) {
  return vread::Data(name, data, packer, true);
}

vwriter::ArchiveFile Text(const std::string& name, const std::string& text) {
  return Data(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Text of `sectors` sectors of 512 bytes, the ones listed beginning with 'Z'
// (which DamagingPacker damages).
std::vector<uint8_t> Sectors(uint32_t sectors, const std::vector<uint32_t>& marked, uint32_t seed) {
  // Each number in `marked` counts sectors from 0 and must be below `sectors`, since the write
  // into the vector is not checked. With 3 sectors and {1} marked, byte 512 of 1536 becomes 'Z'.
  std::vector<uint8_t> data = vread::TextData(sectors * 512, seed);
  for (uint32_t sector : marked) data[sector * 512] = 'Z';
  return data;
}

// The way back from file data to a string, so that a file's bytes can be compared with what Read
// returns.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Files left behind in a folder tree by a replacement that did not finish.
std::vector<std::string> Leftovers(const fs::path& folder) {
  // The error code keeps the walk from throwing: a folder that does not exist gives an empty list,
  // and an error on the way ends the walk with what was found so far. Links to folders are not
  // entered, which is the iterator's default.
  std::vector<std::string> found;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = it->path().filename().string();
    // rfind from position 0 can match only at the start, so this asks whether the name begins with
    // "~".
    if (name.rfind("~", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

class VlmHostile : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }
  // Writes the archive of `files` (sectors of 512 bytes), after `change` has
  // had its way with the bytes; returns its path.
  std::string Make(const std::string& name, const std::vector<vwriter::ArchiveFile>& files,
                   const std::function<void(std::vector<uint8_t>&)>& change = nullptr) {
    // A shift of 0 gives 512 << 0 = 512 bytes a sector, the size Sectors counts in and the
    // messages about sectors below are worked out from.
    vwriter::WriterOptions options;
    options.sectorShift = 0;
    std::vector<uint8_t> host = vfixture::Build(files, options);
    // The change works on the finished image in memory, before it is saved, so a test can damage
    // tables that the writer itself filled in correctly.
    if (change) change(host);
    vfixture::Save(At(name), host);
    return At(name);
  }
  vtest::TempDir folder_;
};

// Four kinds of link are laid out: to a folder at the top, to a folder further down, to a file
// that exists and to one that does not. One good file goes along to show that the run carries on
// past the refusals.
TEST_F(VlmHostile, LinksInTheOutputFolderAreNeverFollowed) {
  Write(root() / "elsewhere" / "victim.txt", "precious");
  fs::create_directories(root() / "out" / "fine");
  fs::create_directory_symlink(root() / "elsewhere", root() / "out" / "link");
  fs::create_directory_symlink(root() / "elsewhere", root() / "out" / "fine" / "deeper");
  fs::create_symlink(root() / "elsewhere" / "victim.txt", root() / "out" / "victim.txt");
  // A test for existence that follows links reports this one as absent, and opening it for writing
  // would then create missing.txt in the other folder. The link itself has to be looked at.
  fs::create_symlink(root() / "elsewhere" / "missing.txt", root() / "out" / "dangling.txt");
  // The names are as the archive holds them, with backslashes; the message gives the path on disk,
  // with slashes. For the two folder links it names the link and not the file behind it.
  const struct {
    const char* name;
    const char* says;  // the link the message names, under out/
  } cases[] = {
      {"link\\x.txt", "link"},
      {"fine\\deeper\\y.txt", "fine/deeper"},
      {"victim.txt", "victim.txt"},
      {"dangling.txt", "dangling.txt"},
  };
  std::vector<vwriter::ArchiveFile> files = {Text("fine\\ok.txt", "ok")};
  for (const auto& c : cases) files.push_back(Text(c.name, "overwritten"));
  const std::string archive = Make("links.vlm", files);

  const auto result = Vlm({"extract", archive, "-o", At("out")});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("1 extracted, 4 failed"), std::string::npos) << result.output;
  for (const auto& c : cases) {
    const std::string line =
        "the path meets a link at " + At("out") + "/" + c.says + "; not extracted";
    EXPECT_NE(result.output.find(line), std::string::npos) << c.name << "\n" << result.output;
  }
  EXPECT_EQ(Read(root() / "out" / "fine" / "ok.txt"), "ok");
  // Nothing new elsewhere, the victim as it was, the links still links.
  EXPECT_EQ(Read(root() / "elsewhere" / "victim.txt"), "precious");
  // The folder holds victim.txt alone. A second entry would be x.txt, y.txt or missing.txt,
  // written through one of the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "elsewhere"), fs::directory_iterator()),
            1);
  // is_symlink looks at the link and not at its target. Renaming a finished file over the link
  // would leave the victim untouched but turn the link into a plain file, which this notices.
  EXPECT_TRUE(fs::is_symlink(root() / "out" / "victim.txt"));
  EXPECT_TRUE(fs::is_symlink(root() / "out" / "link"));
  EXPECT_TRUE(Leftovers(root() / "out").empty());
}

TEST_F(VlmHostile, WhatWasThereStaysWhenItsFileCannotBeExtracted) {
  // This packer makes a marked sector unpack to half its length, so short.bin has a good sector 0
  // and then fails at sector 1, when extraction of the file is already under way.
  const vwriter::SectorPacker half = vread::DamagingPacker(vread::Damage::kHalf);
  const std::string archive =
      Make("keep.vlm",
           {Text("index.bin", "new index"), Data("short.bin", Sectors(3, {1}, 1), &half),
            Text("fresh.txt", "fresh")},
           [](std::vector<uint8_t>& host) {
             // index.bin's hash entry points beyond the block table (4 entries:
             // the three files and the name list).
             vfixture::Tables tables = vfixture::GetTables(host, 0);
             for (vformat::HashEntry& entry : tables.hashes) {
               // Block 0 belongs to index.bin, the first file given. With 4 blocks the valid
               // indexes are 0 to 3, so 9 points at nothing while the name is still found in the
               // hash table.
               if (entry.blockIndex == 0) entry.blockIndex = 9;
             }
             vfixture::PutTables(host, 0, tables);
           });
  // All three files exist beforehand with other contents, so that a file kept, a file replaced and
  // a file cut short can be told apart afterwards.
  Write(root() / "out" / "index.bin", "old index");
  Write(root() / "out" / "short.bin", "old short");
  Write(root() / "out" / "fresh.txt", "old fresh");

  const auto result =
      Vlm({"extract", archive, "index.bin", "short.bin", "fresh.txt", "-o", At("out")});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find(
                "vlm: the archive's entry for index.bin is damaged (block index 9 of 4)\n"),
            std::string::npos)
      << result.output;
  // The numbers follow from the marked sector: sector 1 begins at 1 * 512 = 512, and half of its
  // 512 bytes is 256.
  EXPECT_NE(
      result.output.find("vlm: short.bin: sector 1 (from byte 512) unpacks to 256 of 512 bytes; "
                         "not extracted\n"),
      std::string::npos)
      << result.output;
  EXPECT_EQ(Read(root() / "out" / "index.bin"), "old index");
  EXPECT_EQ(Read(root() / "out" / "short.bin"), "old short");
  EXPECT_EQ(Read(root() / "out" / "fresh.txt"), "fresh");  // a good file replaces the old one
  // The failed short.bin must not leave a partly written file under a "~" name beside the old one.
  EXPECT_TRUE(Leftovers(root() / "out").empty());
}

TEST_F(VlmHostile, DamagedSectorsFailOnlyTheirFilesAndCheckListsEachOne) {
  const vwriter::SectorPacker broken = vread::DamagingPacker(vread::Damage::kNoMethod);
  const vwriter::SectorPacker half = vread::DamagingPacker(vread::Damage::kHalf);
  // The damaging packers are given to good1.txt and good3.txt too, with no sector marked. Only the
  // mark does damage, so these files must come out whole.
  const std::vector<vwriter::ArchiveFile> files = {
      Data("good1.txt", Sectors(3, {}, 1), &half),
      Data("corrupt.bin", Sectors(4, {1, 3}, 2), &broken),
      Data("good2.txt", Sectors(2, {}, 3)),
      Data("short.bin", Sectors(3, {2}, 4), &half),
      Data("good3.txt", Sectors(5, {}, 5), &broken),
  };
  const std::string archive = Make("sectors.vlm", files);

  const auto extracted = Vlm({"extract", archive, "-o", At("out")});
  EXPECT_EQ(extracted.exitCode, 1) << extracted.output;
  EXPECT_NE(extracted.output.find("3 extracted, 2 failed"), std::string::npos) << extracted.output;
  EXPECT_NE(extracted.output.find("vlm: corrupt.bin: sector 1 (from byte 512) cannot be unpacked"),
            std::string::npos)
      << extracted.output;
  EXPECT_NE(extracted.output.find(
                "vlm: short.bin: sector 2 (from byte 1024) unpacks to 256 of 512 bytes"),
            std::string::npos)
      << extracted.output;
  for (const vwriter::ArchiveFile& file : files) {
    // The expected result is read off the name: files that begin with "good" must be there with
    // their exact bytes, and the others must not exist at all, not even in part.
    const bool good = file.name.rfind("good", 0) == 0;
    EXPECT_EQ(fs::exists(root() / "out" / file.name), good) << file.name;
    if (good) {
      EXPECT_EQ(Read(root() / "out" / file.name), Text(file.data)) << file.name;
    }
  }

  const auto checked = Vlm({"check", archive});
  EXPECT_EQ(checked.exitCode, 1) << checked.output;
  // The whole output is compared, so check must go on after a file's first fault: corrupt.bin
  // gives two lines, sector 3 starting at 3 * 512 = 1536. That makes 3 faults in 2 files, while
  // all 5 count as read.
  EXPECT_EQ(checked.output,
            "corrupt.bin: sector 1 (from byte 512) cannot be unpacked\n"
            "corrupt.bin: sector 3 (from byte 1536) cannot be unpacked\n"
            "short.bin: sector 2 (from byte 1024) unpacks to 256 of 512 bytes\n"
            "5 files read, 3 faults in 2 files\n");
  // Faults in files that were not asked for do not count: with only good files named, the same
  // archive passes.
  const auto sound = Vlm({"check", archive, "good1.txt", "good3.txt"});
  EXPECT_EQ(sound.exitCode, 0) << sound.output;
  EXPECT_EQ(sound.output, "2 files read, 0 faults in 0 files\n");
}

TEST_F(VlmHostile, ANameListThatClaimsFourGigabytesIsDamagedWithItsNumbers) {
  // Both numbers are filled in by the change function while Make runs, and can be used only after
  // it has returned.
  uint32_t listOffset = 0;
  uint32_t archiveSize = 0;
  const std::string archive =
      Make("bomb.vlm", {Text("a.txt", "a")}, [&](std::vector<uint8_t>& host) {
        vfixture::Tables tables = vfixture::GetTables(host, 0);
        tables.blocks.back().fileSize = 0xFFFFFFFFu;  // the name list comes last
        listOffset = tables.blocks.back().offset;
        archiveSize = static_cast<uint32_t>(host.size());
        vfixture::PutTables(host, 0, tables);
      });
  // Keeps the test meaningful: the claimed 4294967295 bytes must be far more than the archive
  // could hold.
  ASSERT_LT(archiveSize, 400u);
  // What the archive can hold for the list is counted from the list's own start to the archive's
  // end, not from the beginning of the archive.
  const std::string says =
      "the archive's entry for (contents) is damaged (it claims 4294967295 bytes; "
      "the archive holds " +
      std::to_string(archiveSize - listOffset) + " from its start)";
  // All three commands need the name list when no names are given, so each must report the damage
  // and point to --names as the way round it.
  for (const char* command : {"list", "extract", "check"}) {
    std::vector<std::string> arguments = {command, archive};
    if (std::string(command) == "extract") arguments.insert(arguments.end(), {"-o", At("out")});
    const auto result = Vlm(arguments);
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_NE(result.output.find(says), std::string::npos) << command << ": " << result.output;
    EXPECT_NE(result.output.find("--names"), std::string::npos) << command << ": " << result.output;
  }
}

// Regression: a 141-byte archive of sectors of 1 GB made extract and check
// fill a read buffer of a sector, 1.2 GB of memory.
TEST_F(VlmHostile, HugeSectorsInATinyArchiveTakeNoMemory) {
  // vlm create refuses such sectors now; the writer still makes them.
  const vwriter::SectorPacker huffman = vwriter::MultiMethodPacker(VCOMP_HUFFMAN);
  // The cast gives both pairs the same type. A bare nullptr would make a pair of another type, and
  // the braced list could not be deduced.
  for (const auto& [label, packer] :
       {std::make_pair("stored", static_cast<const vwriter::SectorPacker*>(nullptr)),
        std::make_pair("huffman", &huffman)}) {
    vwriter::WriterOptions options;
    // 512 << 21 is 1073741824, so a sector is 1 GB while the file in it has 5 bytes.
    options.sectorShift = 21;
    vwriter::ArchiveFile small = Text("small.txt", "small");
    small.options.packer = packer;
    std::string error;
    ASSERT_TRUE(vwriter::WriteArchiveFile(At("huge.vlm"), {small}, options, error)) << error;
    // The second round writes over the archive and the extracted file of the first, so both rounds
    // use the same names.
    EXPECT_EQ(Vlm({"extract", At("huge.vlm"), "-o", At("out")}).exitCode, 0) << label;
    EXPECT_EQ(Vlm({"check", At("huge.vlm")}).exitCode, 0) << label;
    EXPECT_EQ(Read(root() / "out" / "small.txt"), "small");
  }
  // For children, ru_maxrss is the peak of the largest child waited for so far and not a sum, so
  // one run that fills a sector buffer is enough to show. Linux counts it in kilobytes: 300 * 1024
  // is 300 MB, well under one sector.
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "kilobytes at most in one run of vlm";
}

TEST_F(VlmHostile, APathTooLongIsRefusedNotCutToADecoy) {
  // In Windows form the path is cut at MAX_PATH - 1 characters by a reader
  // that cuts; a decoy archive waits at that name.
  const std::string folder = At(std::string(200, 'd'));
  // The length is split between a folder of 200 characters and a file name of 104, because file
  // systems commonly allow 255 for one name. Only the path as a whole is too long.
  fs::create_directories(folder);
  const std::string longPath = folder + "/" + std::string(100, 'x') + ".vlm";
  ASSERT_GT(longPath.size(), 300u);
  // Make wants a name relative to the test folder, so the root and the slash after it are taken
  // off again.
  Make(longPath.substr(root().string().size() + 1), {Text("real.txt", "r")});
  vfixture::Save(longPath.substr(0, MAX_PATH - 1), vfixture::Build({Text("decoy.txt", "d")}));
  for (const char* command : {"list", "info"}) {
    const auto result = Vlm({command, longPath});
    EXPECT_EQ(result.exitCode, 1) << command;
    // The exact output matters: a reader that cut the path would open the decoy and succeed,
    // listing decoy.txt.
    EXPECT_EQ(result.output, "vlm: " + longPath + ": path too long\n") << command;
  }
}

TEST_F(VlmHostile, ControlCharactersAreShownEscapedAndNeverExtracted) {
  // The third name is written as two literals because a hex escape takes every hex digit that
  // follows: "\x9b2" would be read as one escape. The first name holds the sequence that sets a
  // terminal's window title.
  const std::string archive =
      Make("names.vlm", {Text("evil\x1b]0;owned\x07.txt", "e"), Text("tab\tname.txt", "t"),
                         Text("c1\x9b"
                              "2J.txt",
                              "c"),
                         Text("plain.txt", "p")});
  const auto listed = Vlm({"list", archive});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find(" evil\\x1B]0;owned\\x07.txt\n"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find(" tab\\x09name.txt\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(" c1\\x9B2J.txt\n"), std::string::npos) << listed.output;
  // Escaped text alone is not enough; the raw bytes must be gone from the output too. The cast
  // prints the byte as a number if the test fails, instead of sending it to the terminal.
  for (const char control : {'\x1b', '\x07', '\t', '\x9b'}) {
    EXPECT_EQ(listed.output.find(control), std::string::npos) << static_cast<int>(control);
  }

  const auto extracted = Vlm({"extract", archive, "-o", At("out")});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_NE(extracted.output.find("1 extracted, 3 failed"), std::string::npos) << extracted.output;
  EXPECT_NE(
      extracted.output.find("vlm: evil\\x1B]0;owned\\x07.txt: the name holds a control character; "
                            "not extracted"),
      std::string::npos)
      << extracted.output;
  // Only plain.txt may be there. Counting entries also catches a file written under an altered
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "out"), fs::directory_iterator()), 1);
}

TEST_F(VlmHostile, APipeOrADeviceIsNotAnArchive) {
  const std::string pipe = At("pipe.vlm");
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
  // The type must be known before the open, or the run hangs.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // /dev/null opens at once and reads as empty, so it needs the check for another reason than the
  // pipe: without it the error would be about the contents.
  for (const std::string& path : {pipe, std::string("/dev/null")}) {
    for (const char* command : {"list", "info", "check", "extract"}) {
      std::vector<std::string> arguments = {command, path};
      if (std::string(command) == "extract") arguments.insert(arguments.end(), {"-o", At("out")});
      const auto result = Vlm(arguments);  // would wait for a writer without the check
      EXPECT_EQ(result.exitCode, 1) << command << " " << path;
      EXPECT_EQ(result.output, "vlm: " + path + ": not a regular file\n") << command;
    }
  }
}

}  // namespace
