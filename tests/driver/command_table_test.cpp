// The command table: the seed's words as they must stay, the decision on a
// line (each word, each reason a line is dropped) with the effects of each
// word's action, and the README's table of words against the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "command_table.h"
#include "test_support.h"

namespace {

using vpatch::CommandKind;
using vpatch::ListCommand;
using vpatch::LineDrop;

// The command interpreter the process sees; null unsets it.
void SetInterpreter(const char* value) {
  // putenv keeps the string itself, so each value gets one of its own that
  // is never freed (reassigning one string would free the one the
  // environment still holds).
  static std::deque<std::string> settings;
  settings.push_back(std::string("COMSPEC=") + (value != nullptr ? value : ""));
  putenv(&settings.back()[0]);
}

// Effects that write down what an action asked for, one line per call.
// Each returns 0 but for a target or entry holding "fails": 5.
uint32_t Result(const char* text) { return std::string(text).find("fails") == std::string::npos ? 0 : 5; }
uint32_t RecordRemove(void* context, const char* target) {
  *static_cast<std::string*>(context) += std::string("remove ") + target + "\n";
  return Result(target);
}
uint32_t RecordWrite(void* context, const char* name, const char* target) {
  *static_cast<std::string*>(context) += std::string("write ") + name + " to " + target + "\n";
  return Result(target);
}
uint32_t RecordQueue(void* context, const char* entry) {
  *static_cast<std::string*>(context) += std::string("queue ") + entry + "\n";
  return Result(entry);
}
uint32_t RecordMakeFolder(void* context, const char* target) {
  *static_cast<std::string*>(context) += std::string("make folder ") + target + "\n";
  return Result(target);
}
uint32_t RecordRemoveFolder(void* context, const char* target) {
  *static_cast<std::string*>(context) += std::string("remove folder ") + target + "\n";
  return Result(target);
}
uint32_t RecordDelta(void* context, const char* name, const char* target) {
  *static_cast<std::string*>(context) += std::string("patch ") + target + " by " + name + "\n";
  return Result(target);
}
uint32_t RecordShared(void* context, const char* name, const char* target) {
  *static_cast<std::string*>(context) += std::string("write piece ") + name + " to " + target + "\n";
  return Result(target);
}

// Known answers: the list's name and the seed's words, their order and their
// kinds. New words come after them: the folder words.
TEST(CommandTable, HoldsTheSeedsWordsFirstAndTheListName) {
  EXPECT_STREQ("Prepatch.lst", vpatch::kListName);
  const struct {
    ListCommand command;
    const char* word;
    CommandKind kind;
  } seed[] = {
      {ListCommand::kDelete, "delete ", CommandKind::kActsAtOnce},
      {ListCommand::kExtract, "extract ", CommandKind::kActsAtOnce},
      {ListCommand::kExecute, "execute ", CommandKind::kQueuesCommandLine},
      {ListCommand::kDoscmd, "doscmd ", CommandKind::kQueuesCommandLine},
  };
  ASSERT_GE(vpatch::kCommandCount, 6u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seed[i].command, vpatch::kCommandTable[i].command) << i;
    EXPECT_STREQ(seed[i].word, vpatch::kCommandTable[i].word) << i;
    EXPECT_EQ(seed[i].kind, vpatch::kCommandTable[i].kind) << i;
  }
  const vpatch::CommandRow* make = vpatch::CommandRowOf(ListCommand::kMakeFolder);
  const vpatch::CommandRow* remove = vpatch::CommandRowOf(ListCommand::kRemoveFolder);
  ASSERT_TRUE(make != nullptr && remove != nullptr);
  EXPECT_STREQ("makedir ", make->word);
  EXPECT_STREQ("removedir ", remove->word);
  EXPECT_EQ(CommandKind::kActsAtOnce, make->kind);
  EXPECT_EQ(CommandKind::kActsAtOnce, remove->kind);
  EXPECT_EQ(nullptr, vpatch::CommandRowOf(ListCommand::kNone));
}

// What every row must be for the runner to match it alone: a lower-case word
// with one blank, its end, that begins no other word; an example that the
// table takes as a line of that word.
TEST(CommandTable, EachWordIsMatchedAloneAndItsExampleIsOneOfItsLines) {
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) {
    const vpatch::CommandRow& row = vpatch::kCommandTable[i];
    const std::string word = row.word;
    SCOPED_TRACE(word);
    ASSERT_GE(word.size(), 2u);
    EXPECT_EQ(word.size() - 1, word.find(' '));
    for (const char c : word.substr(0, word.size() - 1)) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
    EXPECT_EQ(&row, vpatch::CommandRowOf(row.command));
    for (uint32_t j = 0; j < vpatch::kCommandCount; ++j) {
      if (j != i) {
        EXPECT_NE(0u, std::string(vpatch::kCommandTable[j].word).find(word));
      }
    }
    EXPECT_EQ(&row, vpatch::MatchCommandWord(row.example));
    EXPECT_NE(std::string(row.example), word);
  }
}

// The decision on each word and on each reason a line is dropped, what the
// action of a line that acts asks its effects to do, and that it returns
// their result.
TEST(CommandTable, DecidesEachWordAndEachReasonALineIsDropped) {
  const std::string game = "C:\\Game";
  const std::string deep(250, 'i');  // leaves 8 characters for "\" + argument
  const std::string fullQueue(1010, 'q');  // leaves 13 bytes
  const std::string longInterpreter(260, 'c');
  const struct {
    std::string line;
    std::string install;
    const char* interpreter;  // COMSPEC; null: not set
    const std::string* queued;  // already in the queue; null: empty
    ListCommand command;
    LineDrop drop;
    std::string effects;
  } cases[] = {
      {"delete old.dll", game, nullptr, nullptr, ListCommand::kDelete, LineDrop::kNone,
       "remove C:\\Game\\old.dll\n"},
      {"DELETE   old.dll", game, nullptr, nullptr, ListCommand::kDelete, LineDrop::kNone,
       "remove C:\\Game\\old.dll\n"},
      {"Extract Data\\new.dat", game, nullptr, nullptr, ListCommand::kExtract, LineDrop::kNone,
       "write Data\\new.dat to C:\\Game\\Data\\new.dat\n"},
      {"extract a.dat ", game, nullptr, nullptr, ListCommand::kExtract, LineDrop::kNone,
       "write a.dat  to C:\\Game\\a.dat \n"},
      {"execute setup.exe -q", game, nullptr, nullptr, ListCommand::kExecute, LineDrop::kNone,
       "queue \"C:\\Game\\setup.exe\" -q\n"},
      {"execute ", game, nullptr, nullptr, ListCommand::kExecute, LineDrop::kNone,
       "queue \"C:\\Game\\\"\n"},
      {"DoScmd del *.tmp", game, "C:\\cmd.exe", nullptr, ListCommand::kDoscmd, LineDrop::kNone,
       "queue C:\\cmd.exe /c del *.tmp\n"},
      {"doscmd dir", game, "C:\\my shell\\sh.exe", nullptr, ListCommand::kDoscmd, LineDrop::kNone,
       "queue \"C:\\my shell\\sh.exe\" /c dir\n"},
      {"Delta Game.exe", game, nullptr, nullptr, ListCommand::kDelta, LineDrop::kNone,
       "patch C:\\Game\\Game.exe by Game.exe\n"},
      {"delta 123456789", deep, nullptr, nullptr, ListCommand::kDelta, LineDrop::kTargetTooLong, ""},
      {"delta a.dat", "", nullptr, nullptr, ListCommand::kDelta, LineDrop::kNoInstallFolder, ""},
      {"delta fails.dat", game, nullptr, nullptr, ListCommand::kDelta, LineDrop::kNone,
       "patch C:\\Game\\fails.dat by fails.dat\n"},
      {"deltas a.dat", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      {"Shared Data\\icon.svg", game, nullptr, nullptr, ListCommand::kShared, LineDrop::kNone,
       "write piece Data\\icon.svg to C:\\Game\\Data\\icon.svg\n"},
      {"shared fails.dat", game, nullptr, nullptr, ListCommand::kShared, LineDrop::kNone,
       "write piece fails.dat to C:\\Game\\fails.dat\n"},
      {"shared 123456789", deep, nullptr, nullptr, ListCommand::kShared, LineDrop::kTargetTooLong,
       ""},
      // No word: another word, no blank, a tab, a blank first, an empty line.
      {"deletefoo", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      {"delete", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      {"extract\ta.dat", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      {" delete old.dll", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      {"", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      // A target of 250 + 1 + 8 = 259 characters fits, one of 260 does not.
      {"delete 12345678", deep, nullptr, nullptr, ListCommand::kDelete, LineDrop::kNone,
       "remove " + deep + "\\12345678\n"},
      {"delete 123456789", deep, nullptr, nullptr, ListCommand::kDelete, LineDrop::kTargetTooLong, ""},
      {"extract 123456789", deep, nullptr, nullptr, ListCommand::kExtract, LineDrop::kTargetTooLong,
       ""},
      // Only the program's path must fit, not its arguments.
      {"execute 1234567 " + std::string(200, 'x'), deep, nullptr, nullptr, ListCommand::kExecute,
       LineDrop::kNone, "queue \"" + deep + "\\1234567\" " + std::string(200, 'x') + "\n"},
      {"execute 123456789", deep, nullptr, nullptr, ListCommand::kExecute,
       LineDrop::kProgramTooLong, ""},
      {"doscmd dir", game, nullptr, nullptr, ListCommand::kDoscmd, LineDrop::kNoInterpreter, ""},
      {"doscmd dir", game, longInterpreter.c_str(), nullptr, ListCommand::kDoscmd,
       LineDrop::kNoInterpreter, ""},
      // A queue with no room drops queueing lines only.
      {"execute setup.exe", game, nullptr, &fullQueue, ListCommand::kExecute, LineDrop::kQueueFull,
       ""},
      {"doscmd dir", game, "C:\\cmd.exe", &fullQueue, ListCommand::kDoscmd, LineDrop::kQueueFull,
       ""},
      {"delete old.dll", game, nullptr, &fullQueue, ListCommand::kDelete, LineDrop::kNone,
       "remove C:\\Game\\old.dll\n"},
      // Without an install folder no word acts, not even one that names no
      // target there; a line without a word is still just ignored.
      {"delete old.dll", "", nullptr, nullptr, ListCommand::kDelete, LineDrop::kNoInstallFolder, ""},
      {"extract a.dat", "", nullptr, nullptr, ListCommand::kExtract, LineDrop::kNoInstallFolder, ""},
      {"execute setup.exe", "", nullptr, nullptr, ListCommand::kExecute,
       LineDrop::kNoInstallFolder, ""},
      {"doscmd dir", "", "C:\\cmd.exe", nullptr, ListCommand::kDoscmd, LineDrop::kNoInstallFolder,
       ""},
      {"deletefoo", "", nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
      // An action returns its effect's result.
      {"delete fails.dll", game, nullptr, nullptr, ListCommand::kDelete, LineDrop::kNone,
       "remove C:\\Game\\fails.dll\n"},
      {"extract fails.dat", game, nullptr, nullptr, ListCommand::kExtract, LineDrop::kNone,
       "write fails.dat to C:\\Game\\fails.dat\n"},
      {"execute fails.exe", game, nullptr, nullptr, ListCommand::kExecute, LineDrop::kNone,
       "queue \"C:\\Game\\fails.exe\"\n"},
      // The folder words: one folder each, below the install folder only.
      {"makedir Data\\Maps", game, nullptr, nullptr, ListCommand::kMakeFolder, LineDrop::kNone,
       "make folder C:\\Game\\Data\\Maps\n"},
      {"MakeDir  New Folder\\", game, nullptr, nullptr, ListCommand::kMakeFolder, LineDrop::kNone,
       "make folder C:\\Game\\New Folder\\\n"},
      {"removedir Old Maps", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNone,
       "remove folder C:\\Game\\Old Maps\n"},
      {"removedir a\\..\\b", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNone,
       "remove folder C:\\Game\\a\\..\\b\n"},
      {"makedir fails", game, nullptr, nullptr, ListCommand::kMakeFolder, LineDrop::kNone,
       "make folder C:\\Game\\fails\n"},
      {"removedir fails", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNone,
       "remove folder C:\\Game\\fails\n"},
      // The install folder itself (an empty one would go), its parent, a
      // folder beside it, even one reached back down, a name Windows reads
      // as none.
      {"removedir ", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNotBelowInstall, ""},
      {"removedir .", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNotBelowInstall, ""},
      {"removedir sub\\..", game, nullptr, nullptr, ListCommand::kRemoveFolder,
       LineDrop::kNotBelowInstall, ""},
      {"removedir ..", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNotBelowInstall, ""},
      {"makedir ..\\beside", game, nullptr, nullptr, ListCommand::kMakeFolder,
       LineDrop::kNotBelowInstall, ""},
      {"makedir ..\\Game\\x", game, nullptr, nullptr, ListCommand::kMakeFolder,
       LineDrop::kNotBelowInstall, ""},
      {"removedir ...", game, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNotBelowInstall,
       ""},
      {"removedir a\\. .", game, nullptr, nullptr, ListCommand::kRemoveFolder,
       LineDrop::kNotBelowInstall, ""},
      {"makedir 123456789", deep, nullptr, nullptr, ListCommand::kMakeFolder, LineDrop::kTargetTooLong,
       ""},
      {"removedir 12345678", deep, nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNone,
       "remove folder " + deep + "\\12345678\n"},
      {"makedir Data", "", nullptr, nullptr, ListCommand::kMakeFolder, LineDrop::kNoInstallFolder, ""},
      {"removedir Data", "", nullptr, nullptr, ListCommand::kRemoveFolder, LineDrop::kNoInstallFolder,
       ""},
      {"makedirs Data", game, nullptr, nullptr, ListCommand::kNone, LineDrop::kNoCommandWord, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetInterpreter(c.interpreter);
    vpatch::LaunchQueue queue;
    vpatch::ClearLaunchQueue(&queue);
    if (c.queued != nullptr) {
      ASSERT_TRUE(vpatch::AppendToLaunchQueue(&queue, c.queued->c_str()));
    }
    vpatch::LineDecision decision;
    vpatch::DecideLine(c.line.c_str(), c.install.c_str(), &queue, &decision);
    EXPECT_EQ(c.drop, decision.drop);
    EXPECT_EQ(c.command, decision.parsed.command);
    EXPECT_EQ(vpatch::CommandRowOf(c.command), decision.row);
    EXPECT_EQ(c.drop != LineDrop::kNone, std::string(vpatch::LineDropText(c.drop)).size() > 0);
    std::string effects;
    if (decision.drop == LineDrop::kNone) {
      EXPECT_EQ(Result(c.effects.c_str()),
                decision.row->act(decision,
                                  vpatch::ListEffects{&effects, RecordRemove, RecordWrite, RecordQueue,
                                                      RecordMakeFolder, RecordRemoveFolder,
                                                      RecordDelta, RecordShared}));
    }
    EXPECT_EQ(c.effects, effects);
  }
  SetInterpreter(nullptr);
}

// The README's table of list words is the command table: one row per word, in
// its order, with the word's example and kind.
TEST(CommandTable, TheReadmeShowsEachWordWithItsExampleAndKind) {
  std::vector<std::vector<std::string>> rows;
  std::string why;
  ASSERT_TRUE(vtest::ReadReadmeTable(VELLUM_README, "<!-- list words:", &rows, &why)) << why;
  for (uint32_t i = 0; i < vpatch::kCommandCount; ++i) {
    const vpatch::CommandRow& row = vpatch::kCommandTable[i];
    const std::string wanted = "| `" + std::string(row.example) + "` | " +
                               vpatch::CommandKindText(row.kind) + " | (what it does) |";
    ASSERT_LT(i, rows.size()) << "the README's table lacks row " << i + 1 << ": " << wanted;
    ASSERT_GE(rows[i].size(), 3u) << wanted;
    EXPECT_EQ("`" + std::string(row.example) + "`", rows[i][0]) << "row " << i + 1 << ": " << wanted;
    EXPECT_EQ(vpatch::CommandKindText(row.kind), rows[i][1]) << "row " << i + 1 << ": " << wanted;
  }
  EXPECT_EQ(vpatch::kCommandCount, rows.size()) << "the README's table has rows of no word";
}

}  // namespace
