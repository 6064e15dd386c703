// What vlm says of itself: --version, and the exit codes that --help ends
// with and the README shows, against the codes vlm really returns.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commands.h"
#include "test_support.h"
#include "vellum_version.h"
#include "vlm_run.h"

namespace {

using vlmtest::Vlm;

// `text` with every run of blanks and line ends as one blank.
std::string OneLine(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \n]+"), " ");
}

// A row as the help and the README say it: "check: a fault..." or, for
// every command, the meaning alone.
std::string Said(const ExitCodeRow& row) {
  return row.commands[0] == '\0' ? row.meaning : std::string(row.commands) + ": " + row.meaning;
}

TEST(VlmUsage, VersionNamesTheProjectsVersionAndTheCommit) {
  const auto version = Vlm({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_EQ("vlm " VELLUM_VERSION " (commit " VELLUM_COMMIT ")\n", version.output);
  EXPECT_TRUE(std::regex_match(
      version.output, std::regex("vlm [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit [0-9A-Za-z._-]+\\)\n")))
      << version.output;
}

TEST(VlmUsage, HelpEndsWithEveryExitCode) {
  const auto help = Vlm({"--help"});
  EXPECT_EQ(0, help.exitCode);
  const std::string said = OneLine(help.output);
  const size_t table = said.find("Exit codes: ");
  ASSERT_NE(std::string::npos, table) << help.output;
  size_t at = table;
  for (size_t i = 0; i < kVlmExitCodeCount; ++i) {
    const std::string row = " " + std::to_string(kVlmExitCodes[i].code) + " " + Said(kVlmExitCodes[i]);
    at = said.find(row, at);
    EXPECT_NE(std::string::npos, at) << "row " << i << " not in order in the help:" << row;
    if (at == std::string::npos) at = table;
  }
}

// A command's help ends with the shared codes and its own, not another's.
TEST(VlmUsage, ACommandsHelpEndsWithItsExitCodes) {
  const auto help = Vlm({"verify", "--help"});
  EXPECT_EQ(0, help.exitCode);
  const std::string said = OneLine(help.output);
  for (size_t i = 0; i < kVlmExitCodeCount; ++i) {
    const std::string commands = kVlmExitCodes[i].commands;
    const bool expected = commands.empty() || commands == "verify";
    EXPECT_EQ(expected, said.find(Said(kVlmExitCodes[i])) != std::string::npos)
        << "row " << i << " in vlm verify --help:\n" << help.output;
  }
  const auto reg = Vlm({"reg", "--help"});
  EXPECT_NE(std::string::npos, OneLine(reg.output).find("reg get, reg delete: the value is not there"))
      << reg.output;
}

// The README's table of exit codes is the table: one row per row, in its
// order, with "every command" for the codes every command shares.
TEST(VlmUsage, TheReadmeShowsEachExitCode) {
  std::vector<std::vector<std::string>> rows;
  std::string why;
  ASSERT_TRUE(vtest::ReadReadmeTable(VELLUM_README, "<!-- vlm exit codes:", &rows, &why)) << why;
  ASSERT_EQ(kVlmExitCodeCount, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ExitCodeRow& row = kVlmExitCodes[i];
    ASSERT_EQ(3u, rows[i].size()) << "README row " << i;
    EXPECT_EQ(std::to_string(row.code), rows[i][0]) << "README row " << i;
    EXPECT_EQ(row.commands[0] == '\0' ? "every command" : row.commands, rows[i][1]) << "README row " << i;
    EXPECT_EQ(row.meaning, rows[i][2]) << "README row " << i;
  }
}

// The codes every command shares, as vlm returns them.
TEST(VlmUsage, EveryCommandGivesTheSharedCodes) {
  vtest::TempDir folder;
  const std::string missing = folder.path() + "/missing.vlm";
  const struct {
    std::vector<std::string> arguments;
    int code;
  } cases[] = {
      {{"--version"}, kExitDone},
      {{"--help"}, kExitDone},
      {{"list", "--help"}, kExitDone},
      {{"frobnicate"}, kExitUsage},          // no such command
      {{}, kExitUsage},                      // no command
      {{"list"}, kExitUsage},                // its argument missing
      {{"list", missing, "--bogus"}, kExitUsage},
      {{"keygen", "--bits", "12", "-o", folder.path() + "/k"}, kExitUsage},  // a wrong value
      {{"list", missing}, kExitFailed},
      {{"info", missing}, kExitFailed},
      {{"check", missing}, kExitFailed},
  };
  for (const auto& c : cases) {
    const auto run = Vlm(c.arguments);
    std::string shown;
    for (const std::string& word : c.arguments) shown += " " + word;
    EXPECT_EQ(c.code, run.exitCode) << "vlm" << shown << "\n" << run.output;
    if (c.code == kExitFailed) {
      EXPECT_NE(std::string::npos, run.output.find("vlm: ")) << shown;
    }
  }
}

}  // namespace
