// vlm reg: each value type written and read back, listed and deleted, in a
// database of the test's own; keys outside the two roots and paths longer
// than the store composes are refused.
#include <gtest/gtest.h>

#include "patch_support.h"

namespace {

// Runs the vlm program as a child process for each command, so a value set by one call reaches the
// next through the registry database named in the environment. The test writes one value of each
// type, reads it back, compares the whole listing, deletes a value and then tries commands that
// must be refused. Later steps rest on earlier ones: the listing expects exactly the four values
// the loop wrote.
TEST(Reg, WritesReadsListsAndDeletesEachType) {
  vtest::TempDir folder;
  const vtest::Environment environment = {{"VELLUM_REGISTRY", folder.File("registry.sqlite")}};
  auto reg = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"reg"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return vtest::RunChild(vtest::SiblingProgram("vlm"), words, environment);
  };
  const std::string key = "HKLM\\Software\\Orrery Works\\Dunmark";
  const struct {
    const char* type;
    std::vector<std::string> values;
    const char* shown;
  } kValues[] = {{"sz", {"C:\\Games\\Dunmark"}, "C:\\Games\\Dunmark"},
                 {"dword", {"0x2a"}, "42"},
                 {"multi-sz", {"a b", "c"}, "a b\\0c"},
                 {"binary", {"00ff7f"}, "00ff7f"}};
  for (const auto& value : kValues) {
    std::vector<std::string> set = {"set", key, std::string("V_") + value.type};
    set.insert(set.end(), value.values.begin(), value.values.end());
    set.insert(set.end(), {"--type", value.type});
    ASSERT_EQ(0, reg(set).exitCode) << value.type;
    // Set as V_dword but asked for as v_dword: value names match without regard to case. 0x2a
    // comes back in decimal, as 42.
    EXPECT_EQ(std::string(value.shown) + "\n", reg({"get", key, std::string("v_") + value.type}).output);
  }
  // The listing is in order of name, not of writing, and shows each name in the case it was set
  // with.
  EXPECT_EQ("V_binary  REG_BINARY  00ff7f\nV_dword  REG_DWORD  42\nV_multi-sz  REG_MULTI_SZ  a b\\0c\n"
            "V_sz  REG_SZ  C:\\Games\\Dunmark\n",
            reg({"list", key}).output);
  EXPECT_EQ(0, reg({"delete", key, "V_sz"}).exitCode);
  EXPECT_NE(0, reg({"get", key, "V_sz"}).exitCode);
  EXPECT_NE(0, reg({"delete", key, "V_sz"}).exitCode);
  // The second root and the user's hive are other keys.
  EXPECT_NE(0, reg({"get", "HKCU\\Software\\Orrery Works\\Dunmark", "V_dword"}).exitCode);
  EXPECT_NE(0, reg({"get", "HKLM\\Software\\Tarnlink\\Dunmark", "V_dword"}).exitCode);

  // The second key is a root with nothing after it; the last two have a good key but data their
  // type cannot hold.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"set", "HKLM\\Software\\Other\\Key", "a", "b"},
        {"set", "HKLM\\Software\\Orrery Works\\", "a", "b"},
        {"set", "HKLM\\Software\\Orrery Works\\" + std::string(240, 'k'), "a", "b"},
        {"set", key, "a", "-1", "--type", "dword"},
        {"set", key, "a", "0g", "--type", "binary"}}) {
    EXPECT_NE(0, reg(refused).exitCode) << refused[1];
  }
}

}  // namespace
