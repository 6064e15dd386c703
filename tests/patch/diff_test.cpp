// vlm diff and vlm patch: the list and folder a change makes (folders made
// and removed among it), the paths the runner cannot carry (Windows' name
// rules among them), names converted to a code page, reproducible signed
// patches, and runners without the key's public half.
#include <gtest/gtest.h>

#include "patch_support.h"
#include "vapi.h"

namespace {

namespace fs = std::filesystem;
using patchtest::Tree;
using vlmtest::Read;
using vlmtest::Vlm;

// Each test gets a fresh fixture, and so an empty temporary folder. It writes two release trees
// there with Releases, runs vlm as a process on them, and then judges the exit code, the printed
// text and what appeared on disk. Outputs are named through At too, so they sit beside the inputs
// and a test can check that a refused run left nothing behind.
class Diff : public ::testing::Test {
 protected:
  // Names may hold '/' parts, as in "out/Prepatch.lst". The join gives a full path because vlm
  // runs as a separate process.
  std::string At(const std::string& name) const { return (fs::path(folder_.path()) / name).string(); }
  // An empty tree still makes its folder, so a test can pass {} for the old release and vlm has a
  // folder to read.
  void Releases(const Tree& before, const Tree& after) {
    patchtest::WriteTree(At("old"), before);
    patchtest::WriteTree(At("new"), after);
  }
  vtest::TempDir folder_;
};

// Bytes are compared as they stand, so capitals come before small letters: "Gone.dll" (0x47)
// precedes "a gone.txt" (0x61), and "New file.dat" precedes "level.dat".
TEST_F(Diff, DeletesThenExtractsByContentInByteOrderWithCrLf) {
  Releases({{"b.txt", "same"}, {"Gone.dll", "x"}, {"a gone.txt", "y"}, {"Data/level.dat", "one"},
            {"Data/empty", ""}},
           {{"b.txt", "same"}, {"Data/level.dat", "two"}, {"Data/New file.dat", ""},
            {"Data/empty", ""}, {"Z.txt", "z"}});
  // A newer time on an unchanged file does not make it changed.
  fs::last_write_time(At("new/b.txt"), fs::last_write_time(At("old/b.txt")) + std::chrono::hours(5));
  // The two lines given with --then must close the list in the order given, after the deletes and
  // extracts.
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--then",
                           "execute setup.exe -q", "--then", "DOSCMD del x"});
  ASSERT_EQ(0, diffed.exitCode) << diffed.output;
  EXPECT_EQ("delete Gone.dll\r\ndelete a gone.txt\r\n"
            "extract Data\\New file.dat\r\nextract Data\\level.dat\r\nextract Z.txt\r\n"
            "execute setup.exe -q\r\nDOSCMD del x\r\n",
            Read(At("out/Prepatch.lst")));
  // The list is compared with itself here, since its text was checked above. What this adds is the
  // rest of the folder: "Data/" with its two changed files, and neither b.txt nor Data/empty,
  // which are the same in both releases.
  EXPECT_EQ((Tree{{"Prepatch.lst", Read(At("out/Prepatch.lst"))}, {"Data/", ""},
                  {"Data/New file.dat", ""}, {"Data/level.dat", "two"}, {"Z.txt", "z"}}),
            patchtest::ReadTree(At("out")));
}

TEST_F(Diff, NamesEveryPathTheRunnerCannotCarryAndMakesNothing) {
  const std::string longName(250, 'n');
  Releases({{"keep/", ""}, {"Old Folder/a.txt", "a"}, {"Empty/", ""}, {"x.txt", "1"}},
           {{"keep/", ""},
            {"x.txt", "2"},
            {"New Folder/b.txt", "b"},           // a folder OLD lacks: made
            {"Added/", ""},                      // an empty one: made too
            {" lead.txt", "c"},                  // a leading blank
            {"line\rend.txt", "d"},              // a line end
            {"what?.txt", "e"},                  // a character Windows cannot hold
            {"keep/" + longName, "f"},           // longer than a list line
            {"CASE.txt", "g"}, {"case.txt", "h"},  // one name on Windows
            {"prepatch.LST", "i"},               // the list's own name
            {"keep/~0000000A0001.tmp", "j"}});   // a name the runner's sweep removes
  // A link, named as itself (not as the file it points to).
  vlmtest::Write(At("outside.txt"), "outside");
  fs::create_symlink("../../outside.txt", At("new/keep/link.txt"));
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  EXPECT_NE(0, diffed.exitCode);
  for (const std::string& path :
       {std::string(" lead.txt"), std::string("line\\x0Dend.txt"),
        std::string("what?.txt"), "keep/" + longName, std::string("case.txt"),
        std::string("prepatch.LST"), std::string("keep/link.txt"),
        std::string("keep/~0000000A0001.tmp")}) {
    EXPECT_NE(std::string::npos, diffed.output.find("cannot patch: " + path + ":"))
        << path << "\n" << diffed.output;
  }
  for (const char* carried : {"Old Folder", "Empty", "New Folder", "Added"}) {
    EXPECT_EQ(std::string::npos, diffed.output.find(carried)) << carried << "\n" << diffed.output;
  }
  EXPECT_FALSE(fs::exists(At("out")));

  // --allow-skips leaves exactly the named paths out: of two names that
  // differ only in case neither is written, or one would land on the other.
  const auto skipped = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--allow-skips"});
  ASSERT_EQ(0, skipped.exitCode) << skipped.output;
  EXPECT_NE(std::string::npos, skipped.output.find("skipped: CASE.txt: differs only in case"));
  EXPECT_EQ("delete Old Folder\\a.txt\r\nremovedir Old Folder\r\nremovedir Empty\r\n"
            "makedir Added\r\nmakedir New Folder\r\nextract New Folder\\b.txt\r\nextract x.txt\r\n",
            Read(At("out/Prepatch.lst")));
}

// New folders are made parents first, before the files they hold; old ones
// removed deepest first, after the deletes that empty them. A folder whose
// name changes only in case is removed and made again, as a file is
// deleted and written again. Run on a copy of OLD, the patch ends equal to
// NEW; a user's file in a folder the patch removes keeps the folder, and
// the run says so.
TEST_F(Diff, MakesNewFoldersParentsFirstAndRemovesOldOnesDeepestFirst) {
  const Tree before = {{"Data/Old Maps/m1.map", "1"}, {"Data/Old Maps/Deep/m2.map", "2"},
                       {"Empty Old/", ""}, {"sounds/a.wav", "a"}, {"keep.txt", "k"}};
  const Tree after = {{"Data/New Maps/Deep/n.map", "n"}, {"Data/New Maps/Empty/", ""},
                      {"Empty New/", ""}, {"Sounds/a.wav", "a"}, {"keep.txt", "k"}};
  Releases(before, after);
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  ASSERT_EQ(0, diffed.exitCode) << diffed.output;
  EXPECT_NE(std::string::npos, diffed.output.find("3 deleted, 2 written (0 as deltas), 5 folder(s) made, 4 removed"))
      << diffed.output;
  EXPECT_EQ("delete Data\\Old Maps\\Deep\\m2.map\r\n"
            "delete Data\\Old Maps\\m1.map\r\n"
            "delete sounds\\a.wav\r\n"
            "removedir sounds\r\n"
            "removedir Empty Old\r\n"
            "removedir Data\\Old Maps\\Deep\r\n"
            "removedir Data\\Old Maps\r\n"
            "makedir Data\\New Maps\r\n"
            "makedir Data\\New Maps\\Deep\r\n"
            "makedir Data\\New Maps\\Empty\r\n"
            "makedir Empty New\r\n"
            "makedir Sounds\r\n"
            "extract Data\\New Maps\\Deep\\n.map\r\n"
            "extract Sounds\\a.wav\r\n",
            Read(At("out/Prepatch.lst")));

  const auto made = Vlm({"patch", At("old"), At("new"), "--runner", vtest::SiblingProgram("vpatch_test512"),
                         "--sign", patchtest::TestKey(".key"), "-o", At("patch")});
  ASSERT_EQ(0, made.exitCode) << made.output;
  fs::copy(At("old"), At("install"), fs::copy_options::recursive);
  const auto run = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(patchtest::WithFolders(after), patchtest::ReadTree(At("install")));

  fs::remove_all(At("install"));
  fs::copy(At("old"), At("install"), fs::copy_options::recursive);
  vlmtest::Write(At("install/Empty Old/mine.txt"), "the user's");
  const auto kept = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
  EXPECT_EQ(2, kept.exitCode) << kept.output;
  Tree expected = patchtest::WithFolders(after);
  expected["Empty Old/"] = "";
  expected["Empty Old/mine.txt"] = "the user's";
  EXPECT_EQ(expected, patchtest::ReadTree(At("install")));
}

// A folder that cannot be made is refused with all it would hold; one that
// cannot be emptied (it holds a file the patch cannot delete) or whose
// removal would take a folder NEW keeps under another case is refused too.
TEST_F(Diff, RefusesFoldersItCannotMakeOrRemoveWithWhatTheyHold) {
  const std::string longName(250, 'L');
  Releases({{"Holds/con.txt", "c"}, {"Fine Old/", ""}, {"Keep Me/", ""}, {"keep me/", ""}},
           {{"Aux/in.txt", "i"},                      // a DOS device name
            {"Dup/a.txt", "a"}, {"dup/b.txt", "b"},   // one name on Windows
            {"Trail./", ""},                          // Windows drops the dot
            {longName + "/", ""},                     // longer than a list line
            {"Keep Me/", ""},
            {"ok/x.txt", "x"}});
  const auto refused = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  EXPECT_NE(0, refused.exitCode);
  for (const std::string& path :
       {std::string("Aux/: \"Aux\" is a DOS device"), std::string("Aux/in.txt: in Aux/"),
        std::string("Dup/: differs only in case from dup/"), std::string("dup/: differs only in case"),
        std::string("Dup/a.txt: in Dup/, which the patch cannot make"), std::string("dup/b.txt: in dup/"),
        std::string("Trail./: \"Trail.\" ends in a dot"), longName + "/: longer than a list line",
        std::string("Holds/con.txt: \"con.txt\" is a DOS device"),
        std::string("Holds/: holds Holds/con.txt, which the patch cannot delete"),
        std::string("keep me/: removing it would remove Keep Me/")}) {
    EXPECT_NE(std::string::npos, refused.output.find("cannot patch: " + path)) << path << "\n"
                                                                               << refused.output;
  }
  EXPECT_FALSE(fs::exists(At("out")));
  const auto skipped = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--allow-skips"});
  ASSERT_EQ(0, skipped.exitCode) << skipped.output;
  EXPECT_EQ("removedir Fine Old\r\nmakedir ok\r\nextract ok\\x.txt\r\n", Read(At("out/Prepatch.lst")));
}

// Names Windows cannot hold as written: each refused with the rule it
// breaks, in NEW (written) and in OLD (deleted) alike.
TEST_F(Diff, RefusesNamesWindowsCannotHoldAndSaysWhy) {
  const struct {
    const char* name;
    const char* rule;   // part of the message
    const char* shown;  // the name in the message, when not the name itself
  } cases[] = {
      {"aux.txt", "DOS device name", nullptr},
      {"con", "DOS device name", nullptr},
      {"nul.log", "DOS device name", nullptr},
      {"COM1", "DOS device name", nullptr},
      {"lpt1.dat", "DOS device name", nullptr},
      {"CONIN$", "DOS device name", nullptr},
      {"Nul .txt", "DOS device name", nullptr},
      {"keep.txt.", "ends in a dot or a blank", nullptr},
      {"blank.txt ", "ends in a dot or a blank", nullptr},
      {"Data./a.txt", "ends in a dot or a blank", nullptr},
      {"a<b.txt", "no Windows name may hold", nullptr},
      {"pipe|.txt", "no Windows name may hold", nullptr},
      {"tab\there.txt", "no Windows name may hold", "tab\\x09here.txt"},
      {"back\\slash.txt", "folder separator", nullptr},
      {"caf\xc3\xa9.txt", "not plain 7-bit ASCII", nullptr},
  };
  Tree before = {{"Data./", ""}, {"ok.txt", "1"}}, after = {{"Data./", ""}, {"ok.txt", "2"}};
  for (const auto& c : cases) after[c.name] = "x";
  before["old/"] = "";
  before["old/gone aux.txt"] = "";
  before["old/prn.dat"] = "y";  // a deletion is checked the same way
  after["old/"] = "";
  Releases(before, after);
  const auto refused = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  EXPECT_NE(0, refused.exitCode);
  for (const auto& c : cases) {
    const std::string shown = c.shown != nullptr ? c.shown : c.name;
    const size_t at = refused.output.find("cannot patch: " + shown + ": ");
    ASSERT_NE(std::string::npos, at) << shown << "\n" << refused.output;
    const std::string message = refused.output.substr(at, refused.output.find('\n', at) - at);
    EXPECT_NE(std::string::npos, message.find(c.rule)) << message;
  }
  EXPECT_NE(std::string::npos, refused.output.find("cannot patch: old/prn.dat: \"prn.dat\" is a DOS"))
      << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("give --code-page")) << refused.output;
  EXPECT_EQ(std::string::npos, refused.output.find("gone aux.txt:")) << refused.output;
  EXPECT_FALSE(fs::exists(At("out")));

  const auto skipped = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--allow-skips"});
  ASSERT_EQ(0, skipped.exitCode) << skipped.output;
  EXPECT_EQ("delete old\\gone aux.txt\r\nextract ok.txt\r\n", Read(At("out/Prepatch.lst")));
}

// A deletion takes, on Windows, a file whose name differs only in case: it
// is refused when the patch does not write that file again.
TEST_F(Diff, RefusesADeletionThatWouldTakeAKeptFile) {
  Releases({{"Readme.txt", "r"}, {"readme.TXT", "r"}, {"Old.dll", "o"}},
           {{"Readme.txt", "r"}, {"OLD.dll", "new"}});
  const auto refused = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--allow-skips"});
  ASSERT_EQ(0, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("skipped: readme.TXT: deleting it would delete "
                                                   "Readme.txt"))
      << refused.output;
  // A name that only changes its case is deleted and written again.
  EXPECT_EQ("delete Old.dll\r\nextract OLD.dll\r\n", Read(At("out/Prepatch.lst")));
}

// With the users' ANSI code page named, names are converted to it: the list
// and the archive carry the code page's bytes. A name it cannot hold is
// refused, and so are two names that differ only in the case of a letter
// beyond ASCII.
TEST_F(Diff, CodePageConvertsNamesAndRefusesWhatItCannotHold) {
  Releases({}, {{"caf\xc3\xa9.txt", "c"}, {"Data/\xc3\x9c" "ber.txt", "u"}});
  fs::create_directories(At("old/Data"));
  const auto converted =
      Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--code-page", "1252"});
  ASSERT_EQ(0, converted.exitCode) << converted.output;
  EXPECT_EQ("extract Data\\\xdc" "ber.txt\r\nextract caf\xe9.txt\r\n", Read(At("out/Prepatch.lst")));
  EXPECT_EQ("c", Read(At("out/caf\xe9.txt")));
  EXPECT_EQ("u", Read(At("out/Data/\xdc" "ber.txt")));

  patchtest::WriteTree(At("new"), {{"\xc5\x82\xc3\xb3" "d\xc5\xba.txt", "l"},  // Polish, not in 1252
                                   {"CAF\xc3\x89.TXT", "C"}});                      // é and É
  const auto refused =
      Vlm({"diff", At("old"), At("new"), "-o", At("again"), "--code-page", "1252"});
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.output.find("code page 1252 has no letter")) << refused.output;
  // (vlm shows the bytes 0x80 to 0x9F as \xNN, the second byte of É among them.)
  EXPECT_NE(std::string::npos,
            refused.output.find("cannot patch: CAF\xc3\\x89.TXT: differs only in case from "
                                "caf\xc3\xa9.txt"))
      << refused.output;
  // The same name converts to the code page that has its letters.
  fs::remove(At("new/CAF\xc3\x89.TXT"));
  fs::remove(At("new/caf\xc3\xa9.txt"));
  fs::remove(At("new/Data/\xc3\x9c" "ber.txt"));
  const auto polish =
      Vlm({"diff", At("old"), At("new"), "-o", At("pl"), "--code-page", "1250"});
  ASSERT_EQ(0, polish.exitCode) << polish.output;
  EXPECT_EQ("extract \xb3\xf3" "d\x9f.txt\r\n", Read(At("pl/Prepatch.lst")));
  // A double-byte code page is not offered.
  EXPECT_NE(0, Vlm({"diff", At("old"), At("new"), "-o", At("jp"), "--code-page", "932"}).exitCode);
}

TEST_F(Diff, TargetPathsMustFitBesideTheInstallFolder) {
  const std::string name(150, 't');
  Releases({}, {{name, "t"}});
  EXPECT_EQ(0, Vlm({"diff", At("old"), At("new"), "-o", At("a")}).exitCode);
  // The same trees pass with the default length. Here 110 for the folder, 1 for the separator and
  // 150 for the name make 261, past Windows' MAX_PATH of 260.
  const auto refused =
      Vlm({"diff", At("old"), At("new"), "-o", At("b"), "--install-path-length", "110"});
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.output.find("too long for a target path")) << refused.output;
}

// The runner writes a temporary file beside the target: a long folder with a
// short name fits a target path but not the temporary file's, and vlm uses
// the library's own bound (VFileReplaceTargetFits). A deletion needs no room.
TEST_F(Diff, ExtractsLeaveRoomForTheRunnersTemporaryFile) {
  const std::string folder(5, 'd');
  Releases({{folder + "/", ""}, {folder + "/gone", "g"}}, {{folder + "/", ""}, {folder + "/a", "a"}});
  // Install folder 240, '\', "ddddd\": 247 characters of folder, 249 of target.
  const auto refused =
      Vlm({"diff", At("old"), At("new"), "-o", At("b"), "--install-path-length", "240"});
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.output.find("cannot patch: ddddd/a: its folder is too long "
                                                   "for the temporary file"))
      << refused.output;
  EXPECT_EQ(std::string::npos, refused.output.find("ddddd/gone")) << refused.output;
  const std::string target = std::string(240, 'x') + "\\" + folder + "\\a";
  EXPECT_FALSE(VFileReplaceTargetFits(target.c_str()));
  const std::string shorter = std::string(200, 'x') + "\\" + folder + "\\a";
  EXPECT_TRUE(VFileReplaceTargetFits(shorter.c_str()));
  EXPECT_EQ(0, Vlm({"diff", At("old"), At("new"), "-o", At("c"), "--install-path-length", "200"})
                   .exitCode);
}

TEST_F(Diff, RefusesThenLinesTheRunnerWouldNotQueue) {
  Releases({}, {{"a", "a"}});
  // In turn: a known command that queues nothing, a command with nothing after it, an unknown
  // word, and a tab where the blank after the command word belongs.
  for (const char* line : {"extract a", "execute", "run setup.exe", "execute\tsetup.exe"}) {
    const auto refused = Vlm({"diff", At("old"), At("new"), "-o", At("out"), "--then", line});
    EXPECT_NE(0, refused.exitCode) << line;
    EXPECT_FALSE(fs::exists(At("out"))) << line;
  }
  // 8 + 250 = 258 characters, a well-formed command refused for its length alone.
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

  // vlm patch takes the same rules (and --code-page) as vlm diff.
  vlmtest::Write(At("new/aux.txt"), "a");
  const auto device = patch("vpatch_test512", "device");
  EXPECT_NE(0, device.exitCode);
  EXPECT_NE(std::string::npos, device.output.find("cannot patch: aux.txt: \"aux.txt\" is a DOS device"))
      << device.output;
  EXPECT_FALSE(fs::exists(At("device")));
  fs::remove(At("new/aux.txt"));

  const auto refused = patch("vpatch_keyless", "three");
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos,
            refused.output.find("the runner carries no public key: it will accept any signed archive"))
      << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("(key it with vlm runner --key NAME.pub)"))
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
  // A runner without a key still calls an unsigned archive corrupt.
  const auto keylessUnsigned =
      Vlm({"bundle", vtest::SiblingProgram("vpatch_keyless"), At("unsigned.vlm"), "-o", At("ku")});
  EXPECT_EQ(0, keylessUnsigned.exitCode);
  EXPECT_NE(std::string::npos,
            keylessUnsigned.output.find("warning: the runner carries no public key, and the archive "
                                        "is not signed: it would only say \"Archive is corrupt.\""))
      << keylessUnsigned.output;
}

// A released runner keyed by vlm runner makes patches as one built with the
// key: vlm patch finds its key, and the patch is carried out; a key it does
// not carry is refused, naming how to key one.
TEST_F(Diff, APatchOfARunnerKeyedByVlmRuns) {
  const Tree before = {{"a.txt", "1"}, {"gone.txt", "x"}, {"Data/b.dat", "old b"}};
  const Tree after = {{"a.txt", "2"}, {"Data/b.dat", "new b"}, {"c.txt", "3"}};
  Releases(before, after);
  const auto keyed = Vlm({"runner", "--key", patchtest::TestKey(".pub"), "--base",
                          vtest::SiblingProgram("vpatch_keyless"), "-o", At("keyed")});
  ASSERT_EQ(0, keyed.exitCode) << keyed.output;
  const auto patch = [&](const std::string& key, const std::string& output) {
    return Vlm({"patch", At("old"), At("new"), "--runner", At("keyed"), "--sign", key, "-o",
                At(output)});
  };
  const auto made = patch(patchtest::TestKey(".key"), "patch");
  ASSERT_EQ(0, made.exitCode) << made.output;
  patchtest::WriteTree(At("install"), before);
  const auto run = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(patchtest::WithFolders(after), patchtest::ReadTree(At("install")));

  const auto refused = patch(std::string(VELLUM_TEST_KEYS) + "/test2048.key", "other");
  EXPECT_NE(0, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.output.find(At("keyed") + " does not carry the public half of "))
      << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("(key a runner with vlm runner --key NAME.pub)"))
      << refused.output;
  EXPECT_FALSE(fs::exists(At("other")));
}

// Small new and changed files go together into the shared entry, a large
// changed file is a delta (a few tiny files alone stay files of their own:
// the tests above); the patch carries them all out.
TEST_F(Diff, SmallFilesShareOneEntryAndThePatchRuns) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + "\n";
  std::string bigNew = big;
  bigNew.replace(5000, 20, "a changed stretch of the big file");
  Tree before = {{"big.txt", big}, {"one.txt", "1"}};
  Tree after = {{"big.txt", bigNew}, {"one.txt", "2"}};
  std::string list = "makedir Icons\r\n";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "icon" + std::to_string(10 + i) + ".svg";
    after["Icons/" + name] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M" +
                             std::to_string(i) + " 2L" + std::to_string(i * 3) + " 4Z\"/></svg>";
    list += "shared Icons\\" + name + "\r\n";
  }
  list += "delta big.txt\r\nshared one.txt\r\n";
  Releases(before, after);
  const auto diffed = Vlm({"diff", At("old"), At("new"), "-o", At("out")});
  ASSERT_EQ(0, diffed.exitCode) << diffed.output;
  EXPECT_EQ(list, Read(At("out/Prepatch.lst")));
  EXPECT_TRUE(fs::exists(At("out/|shared")));
  EXPECT_FALSE(fs::exists(At("out/Icons")));

  const auto keyed = Vlm({"runner", "--key", patchtest::TestKey(".pub"), "--base",
                          vtest::SiblingProgram("vpatch_keyless"), "-o", At("keyed")});
  ASSERT_EQ(0, keyed.exitCode) << keyed.output;
  const auto made = Vlm({"patch", At("old"), At("new"), "--runner", At("keyed"), "--sign",
                         patchtest::TestKey(".key"), "-o", At("patch")});
  ASSERT_EQ(0, made.exitCode) << made.output;
  patchtest::WriteTree(At("install"), before);
  const auto run = patchtest::RunPatchIn(At("patch"), At("install"), At("registry.sqlite"));
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(patchtest::WithFolders(after), patchtest::ReadTree(At("install")));
}

}  // namespace
