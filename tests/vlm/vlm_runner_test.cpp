// vlm runner: the keyless runner built here keyed as a released one is: the
// same base and key give the same bytes, a key replaces another only with
// --force (the refusal names the key there by the fingerprint that keying
// printed), refusals leave the output alone, and without --base the runner
// beside vlm is taken. The keyed runner's runs are the tests of vlm patch
// and plan (tests/patch) and of the runner (tests/driver).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "test_support.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

bool Has(const std::string& output, const std::string& text) {
  return output.find(text) != std::string::npos;
}

// The fingerprint in vlm runner's line: the 16 digits after "fingerprint ".
std::string Fingerprint(const std::string& output) {
  const size_t at = output.find("fingerprint ");
  return at == std::string::npos ? "" : output.substr(at + 12, 16);
}

class VlmRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(0, Vlm({"keygen", "--bits", "512", "-o", At(name)}).exitCode);
    }
  }
  std::string At(const std::string& name) const { return (fs::path(folder_.path()) / name).string(); }
  static std::string Keyless() { return vtest::SiblingProgram("vpatch_keyless"); }

  vtest::ChildResult Key(const std::string& key, const std::string& base, const std::string& output,
                         bool force = false) {
    std::vector<std::string> arguments = {"runner", "--key", At(key), "--base", base, "-o", At(output)};
    if (force) arguments.push_back("--force");
    return Vlm(arguments);
  }

  vtest::TempDir folder_;
};

TEST_F(VlmRunner, TheSameBaseAndKeyGiveTheSameBytes) {
  const auto first = Key("a.pub", Keyless(), "one");
  ASSERT_EQ(0, first.exitCode) << first.output;
  EXPECT_TRUE(Has(first.output, At("one") + ": the native runner of " + Keyless() +
                                    ", with the public key " + At("a.pub") + " (a 512-bit key, fingerprint "))
      << first.output;
  ASSERT_EQ(0, Key("a.pub", Keyless(), "two").exitCode);
  const std::string one = Read(At("one"));
  EXPECT_EQ(one, Read(At("two")));
  EXPECT_EQ(Read(Keyless()).size(), one.size());
  EXPECT_NE(Read(Keyless()), one);
  // A program still, as the base is.
  EXPECT_EQ(fs::status(Keyless()).permissions(), fs::status(At("one")).permissions());
  // Its own key again needs no --force and changes nothing.
  ASSERT_EQ(0, Key("a.pub", At("one"), "again").exitCode);
  EXPECT_EQ(one, Read(At("again")));
  // Another key and back: not a byte of the other key is left.
  ASSERT_EQ(0, Key("b.pub", At("one"), "other", true).exitCode);
  EXPECT_NE(one, Read(At("other")));
  ASSERT_EQ(0, Key("a.pub", At("other"), "back", true).exitCode);
  EXPECT_EQ(one, Read(At("back")));
}

TEST_F(VlmRunner, RefusalsLeaveTheOutputAsItWas) {
  const auto keyed = Key("a.pub", Keyless(), "keyed");
  ASSERT_EQ(0, keyed.exitCode) << keyed.output;
  Write(At("plain"), std::string(5000, 'x'));
  Write(At("short.pub"), Read(At("a.pub")).substr(0, 83));
  Write(At("long.pub"), Read(At("a.pub")) + "x");
  // A patch: the keyed runner with an archive appended.
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(At("patch.vlm"), {{"Prepatch.lst", {'x'}, {}}}, {}, error))
      << error;
  ASSERT_EQ(0, Vlm({"bundle", At("keyed"), At("patch.vlm"), "-o", At("patch")}).exitCode);
  Write(At("output"), "kept");
  const struct {
    std::string key;
    std::string base;
    std::string says;
  } cases[] = {
      {"a.pub", At("plain"), At("plain") + ": not a runner vlm can key: it holds no key slot"},
      {"a.pub", At("patch"), At("patch") + ": an archive is appended to it: a patch, not a runner"},
      {"a.pub", At("missing"), At("missing") + ": cannot be read"},
      {"b.pub", At("keyed"), At("keyed") + " already carries another public key, a 512-bit key, "
                                           "fingerprint " + Fingerprint(keyed.output) +
                                           ": --force replaces it"},
      {"a.key", Keyless(), At("a.key") + ": not a public key blob (NAME.pub from vlm keygen)"},
      {"short.pub", Keyless(), At("short.pub") + ": not a public key blob"},
      {"long.pub", Keyless(), At("long.pub") + ": not a public key blob"},
      {"plain", Keyless(), At("plain") + ": not a public key blob"},
      {"missing.pub", Keyless(), At("missing.pub") + ": cannot be read"},
  };
  for (const auto& c : cases) {
    const auto refused = Key(c.key, c.base, "output");
    EXPECT_EQ(1, refused.exitCode) << c.says;
    EXPECT_TRUE(Has(refused.output, "vlm: " + c.says)) << refused.output;
    EXPECT_EQ("kept", Read(At("output"))) << c.says;
  }
  // An output that is the base or the key, by any name.
  const std::string base = Read(At("keyed"));
  const std::string key = Read(At("a.pub"));
  for (const std::string& output : {std::string("keyed"), std::string("a.pub"), std::string("./a.pub")}) {
    const auto refused = Key("a.pub", At("keyed"), output);
    EXPECT_EQ(1, refused.exitCode) << output;
    EXPECT_TRUE(Has(refused.output, ", an input: it would be overwritten")) << refused.output;
  }
  EXPECT_EQ(base, Read(At("keyed")));
  EXPECT_EQ(key, Read(At("a.pub")));
  EXPECT_EQ(2, Vlm({"runner", "--base", Keyless(), "-o", At("output")}).exitCode);
  EXPECT_EQ(2, Vlm({"runner", "--key", At("a.pub"), "--base", Keyless()}).exitCode);
  EXPECT_EQ("kept", Read(At("output")));
}

// Without --base, vlm keys the runner that lies beside its own program: a
// kit's vlm beside its vpatch.exe or vpatch.
TEST_F(VlmRunner, WithoutBaseTheRunnerBesideVlmIsKeyed) {
  const fs::path kit = At("kit");
  fs::create_directory(kit);
  std::error_code linked;
  fs::create_hard_link(vtest::SiblingProgram("vlm"), kit / "vlm", linked);
  if (linked) fs::copy_file(vtest::SiblingProgram("vlm"), kit / "vlm");
  const auto run = [&] {
    return vtest::RunChild((kit / "vlm").string(), {"runner", "--key", At("a.pub"), "-o", At("out")});
  };
  const auto none = run();
  EXPECT_EQ(1, none.exitCode);
  EXPECT_TRUE(Has(none.output, "no --base given, and no runner (vpatch.exe or vpatch) lies beside vlm in " +
                                   kit.string()))
      << none.output;
  fs::copy_file(Keyless(), kit / "vpatch");
  const auto found = run();
  ASSERT_EQ(0, found.exitCode) << found.output;
  EXPECT_TRUE(Has(found.output, "the native runner of " + (kit / "vpatch").string())) << found.output;
  ASSERT_EQ(0, Key("a.pub", Keyless(), "direct").exitCode);
  EXPECT_EQ(Read(At("direct")), Read(At("out")));
  Write(kit / "vpatch.exe", "MZ");
  const auto two = run();
  EXPECT_EQ(1, two.exitCode);
  EXPECT_TRUE(Has(two.output, "two runners lie beside vlm, " + (kit / "vpatch.exe").string() + " and " +
                                  (kit / "vpatch").string() + ": name one with --base"))
      << two.output;
}

// An installed kit: vlm in bin/, the runners in lib/vellum/. Without --base
// and none beside it, vlm keys the kit's runner (the Windows one first).
TEST_F(VlmRunner, WithoutBaseAnInstalledKitsRunnerIsKeyed) {
  const fs::path bin = At("usr/bin");
  const fs::path runners = At("usr/lib/vellum");
  fs::create_directories(bin);
  fs::create_directories(runners);
  std::error_code linked;
  fs::create_hard_link(vtest::SiblingProgram("vlm"), bin / "vlm", linked);
  if (linked) fs::copy_file(vtest::SiblingProgram("vlm"), bin / "vlm");
  const auto run = [&] {
    return vtest::RunChild((bin / "vlm").string(), {"runner", "--key", At("a.pub"), "-o", At("out")});
  };
  const auto none = run();
  EXPECT_EQ(1, none.exitCode);
  EXPECT_TRUE(Has(none.output, " or in " + runners.string() + ": name the released runner")) << none.output;
  fs::copy_file(Keyless(), runners / "vpatch");
  const auto found = run();
  ASSERT_EQ(0, found.exitCode) << found.output;
  EXPECT_TRUE(Has(found.output, "the native runner of " + (runners / "vpatch").string())) << found.output;
  // The Windows runner comes first: a file of that name that is no runner
  // is refused rather than passed over.
  Write(runners / "vpatch.exe", "MZ");
  const auto windows = run();
  EXPECT_EQ(1, windows.exitCode);
  EXPECT_TRUE(Has(windows.output, (runners / "vpatch.exe").string())) << windows.output;
}

}  // namespace
