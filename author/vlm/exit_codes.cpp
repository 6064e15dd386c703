// The exit codes of vlm: what every command returns, then what some of them
// return of their own. vlm --help prints this table; the README holds the
// same rows (a test compares them). A command whose codes change changes
// its rows here.
#include "commands.h"

const ExitCodeRow kVlmExitCodes[] = {
    {kExitDone, "", "done: everything the command was asked to do succeeded"},
    {kExitFailed, "", "failed: the reason is on standard error, after \"vlm: \""},
    {kExitUsage, "",
     "usage: an unknown command, or an option or argument that is missing or wrong (nothing "
     "was done)"},
    {1, "check", "a fault was found and listed: a damaged sector or entry, or (with --pub) a "
                 "signature that is missing or does not match"},
    {1, "extract", "a file did not come out (the others did), or (with --pub) the signature "
                   "failed and nothing was extracted"},
    {1, "verify", "the signature is not valid: missing, not matching, or made with a key that "
                  "runners do not carry"},
    {2, "verify", "no verdict: the key could not be imported or the cryptographic services were "
                  "not there; also a key or an archive that cannot be read"},
    {1, "plan", "the signature check (with the key the runner carries, or --pub's) fails: the "
                "runner would show \"Archive is corrupt.\" and do nothing"},
    {1, "diff, patch", "the runner cannot do a change (each path is named), and --allow-skips "
                       "was not given"},
    {1, "reg get, reg delete", "the value is not there"},
};
const size_t kVlmExitCodeCount = sizeof kVlmExitCodes / sizeof kVlmExitCodes[0];

namespace {

// Appends `text` to `out` in lines of at most `width` columns, every line
// after the first indented by `indent` blanks (the first is already begun,
// at column `column`).
void AppendWrapped(std::string& out, const std::string& text, size_t column, size_t indent,
                   size_t width) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    start = end + 1;
  }
}

// Whether the row applies to `command` ("" for every command): the row is
// every command's, or one of its commands ("diff, patch", "reg get") begins
// with the word `command`.
bool Applies(const ExitCodeRow& row, const std::string& command) {
  if (command.empty() || row.commands[0] == '\0') return true;
  const std::string commands = row.commands;
  size_t start = 0;
  while (start < commands.size()) {
    size_t end = commands.find(", ", start);
    if (end == std::string::npos) end = commands.size();
    const std::string entry = commands.substr(start, end - start);
    if (entry.compare(0, entry.find(' '), command) == 0) return true;
    start = end + 2;
  }
  return false;
}

}  // namespace

std::string ExitCodesText(const std::string& command) {
  std::string out = "Exit codes:\n";
  constexpr size_t kIndent = 7;  // "  N    "
  constexpr size_t kWidth = 79;
  bool own = false;
  for (size_t i = 0; i < kVlmExitCodeCount; ++i) {
    const ExitCodeRow& row = kVlmExitCodes[i];
    if (!Applies(row, command)) continue;
    if (row.commands[0] != '\0' && !own) {
      out += command.empty() ? "  and of some commands:\n" : "  and of " + command + ":\n";
      own = true;
    }
    std::string line = "  " + std::to_string(row.code) + "    ";
    const std::string text =
        row.commands[0] == '\0' ? row.meaning : std::string(row.commands) + ": " + row.meaning;
    out += line;
    AppendWrapped(out, text, line.size(), kIndent, kWidth);
    out += '\n';
  }
  return out;
}
