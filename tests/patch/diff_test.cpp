// vlm diff and vlm patch: the list and folder a change makes, the paths the
// runner cannot carry, reproducible signed patches, and runners without the
// key's public half.
#include <gtest/gtest.h>

#include "patch_support.h"

namespace {

namespace fs = std::filesystem;
using patchtest::Tree;
using vlmtest::Read;
using vlmtest::Vlm;

class Diff : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return (fs::path(folder_.path()) / name).string(); }
  void Releases(const Tree& before, const Tree& after) {
    patchtest::WriteTree(At("old"), before);
    patchtest::WriteTree(At("new"), after);
  }
  vtest::TempDir folder_;
};

TEST_F(Diff, DeletesThenExtractsByContentInByteOrderWithCrLf) {
  Releases({{"b.txt", "same"}, {"Gone.dll", "x"}, {"a gone.txt", "y"}, {"Data/level.dat", "one"},
            {"Data/empty", ""}},
           {{"b.txt", "same"}, {"Data/level.dat", "two"}, {"Data/New file.dat", ""},
            {"Data/empty", ""}, {"Z.txt", "z"}});
  // A newer time on an unchanged file does not make it changed.
  fs::last_write_time(At("new/b.txt"), fs::last_write_time(At("old/b.txt")) + std::chrono::hours(5));
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--then",
                           "execute setup.exe -q", "--then", "DOSCMD del x"});
  ASSERT_EQ(0, diffed.exitCode) << diffed.output;
  EXPECT_EQ("delete Gone.dll\r\ndelete a gone.txt\r\n"
            "extract Data\\New file.dat\r\nextract Data\\level.dat\r\nextract Z.txt\r\n"
            "execute setup.exe -q\r\nDOSCMD del x\r\n",
            Read(At("out/Prepatch.lst")));
  EXPECT_EQ((Tree{{"Prepatch.lst", Read(At("out/Prepatch.lst"))}, {"Data/", ""},
                  {"Data/New file.dat", ""}, {"Data/level.dat", "two"}, {"Z.txt", "z"}}),
            patchtest::ReadTree(At("out")));
}

TEST_F(Diff, NamesEveryPathTheRunnerCannotCarryAndMakesNothing) {
  const std::string longName(250, 'n');
  Releases({{"keep/", ""}, {"Old Folder/a.txt", "a"}, {"Empty/", ""}, {"x.txt", "1"}},
           {{"keep/", ""},
            {"x.txt", "2"},
            {"New Folder/b.txt", "b"},           // a folder OLD lacks
            {"Added/", ""},                      // an empty folder OLD lacks
            {" lead.txt", "c"},                  // a leading blank
            {"line\rend.txt", "d"},              // a line end
            {"what?.txt", "e"},                  // a character Windows cannot hold
            {"keep/" + longName, "f"},           // longer than a list line
            {"CASE.txt", "g"}, {"case.txt", "h"},  // one name on Windows
            {"prepatch.LST", "i"}});             // the list's own name
  // A link, named as itself (not as the file it points to).
  vlmtest::Write(At("outside.txt"), "outside");
  fs::create_symlink("../../outside.txt", At("new/keep/link.txt"));
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  EXPECT_NE(0, diffed.exitCode);
  for (const std::string& path :
       {std::string("Old Folder/"), std::string("Empty/"), std::string("New Folder/b.txt"),
        std::string("Added/"), std::string(" lead.txt"), std::string("line\\x0Dend.txt"),
        std::string("what?.txt"), "keep/" + longName, std::string("case.txt"),
        std::string("prepatch.LST"), std::string("keep/link.txt")}) {
    EXPECT_NE(std::string::npos, diffed.output.find("cannot patch: " + path + ":"))
        << path << "\n" << diffed.output;
  }
  EXPECT_FALSE(fs::exists(At("out")));

  // --allow-skips leaves exactly the named paths out.
  const auto skipped = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--allow-skips"});
  ASSERT_EQ(0, skipped.exitCode) << skipped.output;
  EXPECT_EQ("delete Old Folder\\a.txt\r\nextract CASE.txt\r\nextract x.txt\r\n",
            Read(At("out/Prepatch.lst")));
}

TEST_F(Diff, TargetPathsMustFitBesideTheInstallFolder) {
  const std::string name(150, 't');
  Releases({}, {{name, "t"}});
  EXPECT_EQ(0, Vlm({"diff", At("old"), At("new"), "-o", At("a")}).exitCode);
  const auto refused =
      Vlm({"diff", At("old"), At("new"), "-o", At("b"), "--install-path-length", "110"});
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.output.find("too long for a target path")) << refused.output;
}

TEST_F(Diff, RefusesThenLinesTheRunnerWouldNotQueue) {
  Releases({}, {{"a", "a"}});
  for (const char* line : {"extract a", "execute", "run setup.exe", "execute\tsetup.exe"}) {
    const auto refused = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--then", line});
    EXPECT_NE(0, refused.exitCode) << line;
    EXPECT_FALSE(fs::exists(At("out"))) << line;
  }
  const std::string tooLong = "execute " + std::string(250, 'x');
  EXPECT_NE(0, Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--then", tooLong}).exitCode);
}

TEST_F(Diff, PatchIsReproducibleAndRefusesARunnerWithoutTheKey) {
  Releases({{"a.txt", "1"}, {"Data/b.wav", std::string(5000, 'w')}},
           {{"a.txt", "2"}, {"Data/b.wav", std::string(5000, 'v')}, {"c.txt", "3"}});
  auto patch = [&](const std::string& runner, const std::string& output) {
    return Vlm({"patch", At("old"), At("new"), "--runner", vtest::SiblingProgram(runner), "--sign",
                patchtest::TestKey(".key"), "--pack", "*.wav=adpcm-stereo", "-o", At(output)});
  };
  const auto first = patch("vpatch_test512", "one");
  ASSERT_EQ(0, first.exitCode) << first.output;
  ASSERT_EQ(0, patch("vpatch_test512", "two").exitCode);
  EXPECT_EQ(Read(At("one")), Read(At("two")));
  EXPECT_EQ(0, Vlm({"verify", At("one"), "--pub", patchtest::TestKey(".pub")}).exitCode);

  const auto refused = patch("vpatch_keyless", "three");
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos,
            refused.output.find("the runner carries no public key: it will accept any archive"))
      << refused.output;
  EXPECT_FALSE(fs::exists(At("three")));
  // Nothing is left beside the output either.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".parts-"));
  }

  // vlm bundle makes the patch but says why the runner would refuse it.
  ASSERT_EQ(0, Vlm({"diff", At("old"), At("new"), "-o", At("files"), "--archive", At("p.vlm"),
                    "--sign", patchtest::TestKey(".key")}).exitCode);
  const auto keyless = Vlm({"bundle", vtest::SiblingProgram("vpatch_keyless"), At("p.vlm"), "-o", At("k")});
  EXPECT_EQ(0, keyless.exitCode);
  EXPECT_NE(std::string::npos, keyless.output.find("warning: the runner carries no public key"));
  const auto keyed = Vlm({"bundle", vtest::SiblingProgram("vpatch_test512"), At("p.vlm"), "-o", At("t")});
  EXPECT_EQ(0, keyed.exitCode);
  EXPECT_EQ(std::string::npos, keyed.output.find("warning")) << keyed.output;
  ASSERT_EQ(0, Vlm({"create", At("unsigned.vlm"), At("files")}).exitCode);
  const auto unsignedPatch =
      Vlm({"bundle", vtest::SiblingProgram("vpatch_test512"), At("unsigned.vlm"), "-o", At("u")});
  EXPECT_NE(std::string::npos, unsignedPatch.output.find("not signed")) << unsignedPatch.output;
}

}  // namespace
