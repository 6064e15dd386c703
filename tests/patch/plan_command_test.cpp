// vlm plan as a command: its signature check against the runner's own
// verdict (runners with and without the key, signed, tampered and unsigned
// archives), --pub as an override, a bare archive, a Windows runner's
// install folder on a Wine drive, links in the install folder, paths
// printed with the runner's '\', and a patch without an install folder.
#include <gtest/gtest.h>

#include "command_table.h"
#include "patch_support.h"

namespace {

namespace fs = std::filesystem;
using vlmtest::Read;
using vlmtest::Vlm;

// The runner's form of a path: '\' between folders.
std::string Shown(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

std::string Key(const std::string& name) { return std::string(VELLUM_TEST_KEYS) + "/" + name; }

// `text` inside a JSON string: each '\' doubled.
std::string InJson(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

bool Has(const std::string& output, const std::string& text) {
  return output.find(text) != std::string::npos;
}

class PlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    vlmtest::Write(At("files/Prepatch.lst"),
                   "delete old.dll\r\nextract a.txt\r\nextract Data\\b.dat\r\n"
                   "execute setup.exe -q /s\r\n");
    vlmtest::Write(At("files/a.txt"), "new a");
    vlmtest::Write(At("files/Data/b.dat"), "new b");
    ASSERT_EQ(0, Vlm({"create", At("signed512.vlm"), At("files"), "--sign", Key("test512.key")}).exitCode);
    ASSERT_EQ(0, Vlm({"create", At("signed2048.vlm"), At("files"), "--sign", Key("test2048.key")}).exitCode);
    ASSERT_EQ(0, Vlm({"create", At("unsigned.vlm"), At("files")}).exitCode);
    // The first byte of the first file's data, behind the 32-byte header.
    std::string tampered = Read(At("signed512.vlm"));
    tampered[32] = static_cast<char>(tampered[32] ^ 1);
    vlmtest::Write(At("tampered.vlm"), tampered);
    // The keyless runner keyed with test512 by vlm runner, as a released
    // runner is.
    const auto keyed = Vlm({"runner", "--key", Key("test512.pub"), "--base",
                            vtest::SiblingProgram("vpatch_keyless"), "-o", At("vlmkeyed")});
    ASSERT_EQ(0, keyed.exitCode) << keyed.output;
  }

  // A runner of the tables: one built beside the test, or a file here.
  std::string RunnerPath(const std::string& name) const {
    return name.rfind("vpatch_", 0) == 0 ? vtest::SiblingProgram(name) : At(name);
  }

  std::string At(const std::string& name) const { return (fs::path(folder_.path()) / name).string(); }

  // The install folder `name` as the runs find it.
  std::string Install(const std::string& name) {
    patchtest::WriteTree(At(name), {{"old.dll", "old"}, {"a.txt", "old a"}, {"Data/", ""}});
    return At(name);
  }

  // The runner `runner` (a program built beside the test, or a file here)
  // with the archive `archive` of this folder.
  std::string Bundle(const std::string& runner, const std::string& archive) {
    const std::string patch = At(fs::path(runner).filename().string() + "-" + archive + ".exe");
    const auto bundled = Vlm({"bundle", runner, At(archive), "-o", patch});
    EXPECT_EQ(0, bundled.exitCode) << bundled.output;
    return patch;
  }

  vtest::TempDir folder_;
};

// The plan's verdict is the runner's: corrupt exactly when the run shows
// "Archive is corrupt.", with the code the runner's check gives. A runner
// without a key still calls an unsigned archive corrupt. One keyed by vlm
// runner carries its key as one built with it does.
TEST_F(PlanCommand, SignatureIsTheVerdictOfTheRunnersOwnKey) {
  struct Case {
    const char* runner;
    const char* archive;
    const char* code;
    const char* key;
  };
  const Case cases[] = {
      {"vpatch_test512", "signed512.vlm", "5", "the key the runner carries"},
      {"vpatch_test512", "signed2048.vlm", "2", "the key the runner carries"},
      {"vpatch_test512", "tampered.vlm", "2", "the key the runner carries"},
      {"vpatch_test512", "unsigned.vlm", "1", "the key the runner carries"},
      {"vpatch_keyless", "signed512.vlm", "0", "the runner carries no key"},
      {"vpatch_keyless", "tampered.vlm", "0", "the runner carries no key"},
      {"vpatch_keyless", "unsigned.vlm", "1", "the runner carries no key"},
      {"vlmkeyed", "signed512.vlm", "5", "the key the runner carries"},
      {"vlmkeyed", "signed2048.vlm", "2", "the key the runner carries"},
      {"vlmkeyed", "unsigned.vlm", "1", "the key the runner carries"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runner) + " " + c.archive);
    const std::string patch = Bundle(RunnerPath(c.runner), c.archive);
    const std::string install = Install("install" + std::to_string(index));
    const auto json = Vlm({"plan", patch, "--install", install, "--json"});
    EXPECT_TRUE(Has(json.output, std::string("\"signature\": {\"code\": ") + c.code + ", \"text\": "))
        << json.output;
    EXPECT_TRUE(Has(json.output, std::string("\"key\": \"") + c.key + "\"}")) << json.output;
    const auto text = Vlm({"plan", patch, "--install", install});
    const auto run =
        patchtest::RunPatchIn(patch, install, At("registry" + std::to_string(index++) + ".sqlite"));
    const bool corrupt = run.exitCode == vpatch::kExitCorruptArchive;
    EXPECT_EQ(corrupt, Has(run.output, "Archive is corrupt.")) << run.output;
    EXPECT_EQ(corrupt ? 1 : 0, json.exitCode);
    EXPECT_EQ(corrupt, Has(json.output, "\"corrupt\": true")) << json.output;
    // A corrupt patch plans nothing and says what the runner says.
    EXPECT_EQ(corrupt, Has(text.output, "the runner says \"Archive is corrupt.\" and does nothing"))
        << text.output;
    EXPECT_EQ(!corrupt, Has(text.output, "writes ")) << text.output;
  }
}

// --pub checks with its key instead of the runner's, and says whether the
// runner carries it; a bare archive is checked only with --pub.
TEST_F(PlanCommand, PubOverridesTheRunnersKey) {
  const std::string install = Install("install");
  const std::string keyed = Bundle(vtest::SiblingProgram("vpatch_test512"), "signed2048.vlm");
  const std::string keyless = Bundle(vtest::SiblingProgram("vpatch_keyless"), "signed512.vlm");
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string signature;
    std::string key;
  };
  const Case cases[] = {
      {{keyed}, 1, "code 2: ", "the key the runner carries"},
      {{keyed, "--pub", Key("test2048.pub")}, 0, "code 5: valid",
       "--pub " + Key("test2048.pub") + " (not the key the runner carries)"},
      {{keyed, "--pub", Key("test512.pub")}, 1, "code 2: ",
       "--pub " + Key("test512.pub") + " (the key the runner carries)"},
      {{keyless, "--pub", Key("test2048.pub")}, 1, "code 2: ",
       "--pub " + Key("test2048.pub") + " (the runner carries no key)"},
      {{At("signed512.vlm")}, 0, "signature: not checked\n",
       "a bare archive: no runner, no key; give --pub"},
      {{At("signed512.vlm"), "--pub", Key("test512.pub")}, 0, "code 5: valid",
       "--pub " + Key("test512.pub") + "\n"},
      {{At("signed512.vlm"), "--pub", Key("test2048.pub")}, 1, "code 2: ",
       "--pub " + Key("test2048.pub") + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"plan", "--install", install};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto planned = Vlm(arguments);
    SCOPED_TRACE(planned.output);
    EXPECT_EQ(c.exitCode, planned.exitCode);
    EXPECT_TRUE(Has(planned.output, c.signature));
    EXPECT_TRUE(Has(planned.output, "key: " + c.key));
    EXPECT_EQ(c.exitCode == 0, Has(planned.output, "writes "));
  }
  const auto bare = Vlm({"plan", At("signed512.vlm"), "--install", install, "--json"});
  EXPECT_TRUE(Has(bare.output, "\"runner\": \"none\",\n \"signature\": {\"code\": null, \"text\": "
                               "\"not checked\", \"key\": \"a bare archive: no runner, no key; "
                               "give --pub\"}"))
      << bare.output;
}

// A Windows runner's install folder on a Wine drive is looked at where the
// drive lies here, and shown as the runner names it: Z: is the root, a
// prefix's drives are its dosdevices links.
TEST_F(PlanCommand, AWindowsRunnersWineDriveIsTheFolderItNames) {
  // All the plan sees of a Windows runner: "MZ", and the key it carries.
  vlmtest::Write(At("win/vpatch.exe"), "MZ" + std::string(200, 'w') + Read(Key("test512.pub")) +
                                           std::string(300, '\0'));
  const std::string patch = Bundle(At("win/vpatch.exe"), "signed512.vlm");
  const std::string install = Install("install");
  fs::create_directories(At("prefix/dosdevices"));
  fs::create_directory_symlink(At("drive_c"), At("prefix/dosdevices/c:"));
  // Shown where the link leads.
  const std::string driveC = fs::canonical(Install("drive_c/Games/Dunmark")).string();

  struct Case {
    std::string drive;  // the install folder the runner reads
    std::string here;   // where it lies on this machine
    vtest::Environment environment;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"Z:" + Shown(install), install, {{"WINEPREFIX", ""}}, {}},
      {"C:\\Games\\Dunmark", driveC, {}, {"--prefix", At("prefix")}},
      {"c:/Games/Dunmark", driveC, {{"WINEPREFIX", At("prefix")}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"plan", patch, "--install", c.drive};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto planned = vtest::RunChild(vtest::SiblingProgram("vlm"), arguments, c.environment);
    SCOPED_TRACE(planned.output);
    ASSERT_EQ(0, planned.exitCode);
    const std::string shown = Shown(c.drive);
    for (const std::string& text :
         {std::string("runner: a Windows program\nkey: the key the runner carries\n"
                      "signature: code 5: valid\n"),
          "install folder: " + shown + " (here: " + c.here + ")\n",
          "deletes " + shown + "\\old.dll\n",
          "writes " + shown + "\\a.txt (5 bytes, replaces the file there)\n",
          "writes " + shown + "\\Data\\b.dat (5 bytes, a new file)\n",
          "then starts: \"" + shown + "\\setup.exe\" -q /s\n"}) {
      EXPECT_TRUE(Has(planned.output, text)) << text;
    }
  }
  // A drive not known here is refused, not planned as missing folders.
  const auto unknown = vtest::RunChild(vtest::SiblingProgram("vlm"),
                                       {"plan", patch, "--install", "C:\\Games"}, {{"WINEPREFIX", ""}});
  EXPECT_EQ(1, unknown.exitCode);
  EXPECT_TRUE(Has(unknown.output, "C: is a drive of a Wine prefix (give --prefix DIR or set WINEPREFIX)"))
      << unknown.output;
  const auto missing = Vlm({"plan", patch, "--install", "D:\\Games", "--prefix", At("prefix")});
  EXPECT_EQ(1, missing.exitCode);
  EXPECT_TRUE(Has(missing.output, "has no drive D:")) << missing.output;
  // A native runner knows no drives: "Z:" is a folder's name to it.
  const std::string native = Bundle(vtest::SiblingProgram("vpatch_test512"), "signed512.vlm");
  const auto folder = Vlm({"plan", native, "--install", "Z:" + Shown(install)});
  EXPECT_TRUE(Has(folder.output, "\"Z:\" as the name of a folder, not as a drive")) << folder.output;
  EXPECT_TRUE(Has(folder.output, "the target folder does not exist")) << folder.output;
}

// The runner refuses a line whose path meets a link below the install
// folder; the plan says so where the folder lies, for a native runner and
// for a Windows runner's folder on a Wine drive alike.
TEST_F(PlanCommand, ALinkInTheInstallFolderIsRefusedWhereTheFolderLies) {
  vlmtest::Write(At("win/vpatch.exe"), "MZ" + std::string(200, 'w') + Read(Key("test512.pub")) +
                                           std::string(300, '\0'));
  const std::string windows = Bundle(At("win/vpatch.exe"), "signed512.vlm");
  const std::string native = Bundle(vtest::SiblingProgram("vpatch_test512"), "signed512.vlm");
  const std::string install = At("install");
  patchtest::WriteTree(install, {{"a.txt", "old a"}});
  patchtest::WriteTree(At("elsewhere"), {{"old.dll", "old"}, {"Data/", ""}});
  fs::create_symlink("../elsewhere/old.dll", At("install/old.dll"));
  fs::create_directory_symlink("../elsewhere/Data", At("install/Data"));
  const std::string refused =
      std::string(vpatch::LineDropText(vpatch::LineDrop::kThroughLink)) + "\n";
  for (const auto& [patch, folder] : {std::make_pair(windows, "Z:" + Shown(install)),
                                      std::make_pair(native, install)}) {
    const auto planned = vtest::RunChild(vtest::SiblingProgram("vlm"),
                                         {"plan", patch, "--install", folder}, {{"WINEPREFIX", ""}});
    SCOPED_TRACE(planned.output);
    ASSERT_EQ(0, planned.exitCode);
    EXPECT_TRUE(Has(planned.output, "delete old.dll\n       " + refused));
    EXPECT_TRUE(Has(planned.output, "extract Data\\b.dat\n       " + refused));
    EXPECT_TRUE(Has(planned.output, "extract a.txt\n       writes "));
    EXPECT_TRUE(Has(planned.output, "execute setup.exe -q /s\n       queues "));
  }
}

// Folder lines on a Wine drive are planned where the folders lie: made,
// found there, removed when empty, refused when not empty or reached
// through a link.
TEST_F(PlanCommand, FolderLinesOnAWineDriveLookWhereTheFoldersLie) {
  patchtest::WriteTree(At("install"), {{"Data/", ""}, {"Empty/", ""}, {"Full/x.txt", "x"}});
  patchtest::WriteTree(At("elsewhere"), {{"Hollow/", ""}});
  fs::create_directory_symlink("../elsewhere/Hollow", At("install/Linked"));
  vlmtest::Write(At("folders/Prepatch.lst"),
                 "makedir Data\\New\r\nmakedir Data\r\nremovedir Empty\r\nremovedir Full\r\n"
                 "removedir Linked\r\nremovedir Data\\New\r\n");
  ASSERT_EQ(0, Vlm({"create", At("folders.vlm"), At("folders")}).exitCode);
  const std::string drive = "Z:" + Shown(At("install"));
  const auto planned = vtest::RunChild(vtest::SiblingProgram("vlm"),
                                       {"plan", At("folders.vlm"), "--install", drive},
                                       {{"WINEPREFIX", ""}});
  SCOPED_TRACE(planned.output);
  ASSERT_EQ(0, planned.exitCode);
  for (const std::string& text :
       {"makedir Data\\New\n       makes " + drive + "\\Data\\New\n",
        "makedir Data\n       makes " + drive + "\\Data (already there: nothing to do)\n",
        "removedir Empty\n       removes " + drive + "\\Empty (empty)\n",
        std::string("removedir Full\n       not empty: refused"),
        "removedir Linked\n       " + std::string(vpatch::LineDropText(vpatch::LineDrop::kThroughLink)),
        "removedir Data\\New\n       removes " + drive + "\\Data\\New (empty)\n"}) {
    EXPECT_TRUE(Has(planned.output, text)) << text;
  }
  EXPECT_TRUE(fs::is_directory(At("elsewhere/Hollow")));
  EXPECT_FALSE(fs::exists(At("install/Data/New")));
}

// Every path the plan prints has the runner's '\' between folders, the
// install folder's own '/' too; a command line's arguments stay as written.
TEST_F(PlanCommand, PathsHaveOneSeparator) {
  const std::string patch = Bundle(vtest::SiblingProgram("vpatch_test512"), "signed512.vlm");
  const std::string install = Install("install");
  const std::string shown = Shown(install);
  const auto text = Vlm({"plan", patch, "--install", install});
  ASSERT_EQ(0, text.exitCode) << text.output;
  EXPECT_TRUE(Has(text.output, "install folder: " + shown + "\n")) << text.output;
  EXPECT_TRUE(Has(text.output, "queues \"" + shown + "\\setup.exe\" -q /s\n")) << text.output;
  for (const char* word : {"deletes ", "writes "}) {
    for (size_t at = text.output.find(word); at != std::string::npos;
         at = text.output.find(word, at + 1)) {
      const std::string line = text.output.substr(at, text.output.find('\n', at) - at);
      EXPECT_EQ(std::string::npos, line.find('/')) << line;
      EXPECT_TRUE(Has(line, shown + "\\")) << line;
    }
  }
  const auto json = Vlm({"plan", patch, "--install", install, "--json"});
  const std::string escaped = InJson(shown);
  EXPECT_TRUE(Has(json.output, "{\"install\": \"" + escaped + "\"")) << json.output;
  EXPECT_TRUE(Has(json.output, "\"target\": \"" + escaped + "\\\\Data\\\\b.dat\"")) << json.output;
  EXPECT_TRUE(Has(json.output, "\"starts\": [\"\\\"" + escaped + "\\\\setup.exe\\\" -q /s\"]"))
      << json.output;
}

// Without an install folder the runner does nothing and starts nothing
// (exit 3): the plan says so in its header and on every line of a word.
TEST_F(PlanCommand, WithoutAnInstallFolderNothingWillBeDone) {
  const std::string kNotDone = "no install folder (InstallPath is missing or empty): not done\n";
  const std::string patch = Bundle(vtest::SiblingProgram("vpatch_test512"), "signed512.vlm");
  const vtest::Environment registry = {{"VELLUM_REGISTRY", At("registry.sqlite")}};
  const auto unset = vtest::RunChild(vtest::SiblingProgram("vlm"), {"plan", patch}, registry);
  const auto empty = Vlm({"plan", patch, "--install", ""});
  for (const auto& [planned, why] : {std::make_pair(unset, "InstallPath is missing or empty"),
                                     std::make_pair(empty, "--install is empty")}) {
    SCOPED_TRACE(planned.output);
    EXPECT_EQ(0, planned.exitCode);
    EXPECT_TRUE(Has(planned.output, std::string("no install folder (") + why +
                                        "): nothing will be done\n"));
    // The four lines of a word; none acts.
    size_t dropped = 0;
    for (size_t at = planned.output.find(kNotDone); at != std::string::npos;
         at = planned.output.find(kNotDone, at + 1)) {
      ++dropped;
    }
    EXPECT_EQ(4u, dropped);
    EXPECT_TRUE(Has(planned.output, "then starts nothing\n"));
    EXPECT_FALSE(Has(planned.output, "writes "));
  }
  EXPECT_EQ(vpatch::kExitNoInstallFolder, vtest::RunChild(patch, {}, registry).exitCode);
}

}  // namespace
