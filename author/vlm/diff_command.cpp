// vlm diff OLD NEW -o DIR: the folder a patch from release OLD to release NEW
// carries, the new and changed files and the command list vpatch::kListName
// (deletes, folder removals, new folders, extracts, then the --then lines;
// CR LF line ends). With
// --archive it also builds the archive of that folder (--pack, --sign as for
// vlm create). What the runner cannot do is listed, and fails the command
// unless --allow-skips (see release_diff.h). Names that are not plain ASCII
// are refused unless --code-page names the users' ANSI code page, to which
// they are then converted (code_page.h).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "code_page.h"
#include "commands.h"
#include "release_diff.h"

namespace {

// Runs in two steps: MakePatchFolder compares the releases and writes the folder, and
// CreatePatchArchive then has vlm's own create command pack it. The PatchRules filled by the first
// step must be handed to the second, which turns them into --pack arguments around the user's own.
// Both steps return an exit status, and the archive is tried only after the folder succeeded. The
// options and the two steps are separate functions outside the unnamed namespace, so that they can
// be called apart from this command.
struct DiffCommandOptions {
  DiffOptions diff;
  std::string folder;
  std::string archive;
};

int RunDiff(const DiffCommandOptions& options) {
  // Refused before any work, since without an archive these options would be dropped silently.
  if (options.archive.empty() && (!options.diff.pack.empty() || !options.diff.signKey.empty())) {
    return Fail("--pack and --sign apply to the archive: give --archive FILE too");
  }
  PatchRules rules;
  const int status = MakePatchFolder(options.diff, options.folder, false, rules);
  // A failed folder ends the command with its own status; without --archive the folder is the
  // whole result.
  if (status != 0 || options.archive.empty()) return status;
  return CreatePatchArchive(options.diff, rules, options.folder, options.archive);
}

}  // namespace

// The parser keeps references to the fields of `options`, and the --fallback function captures it,
// so `options` must outlive the parsing.
void AddDiffOptions(CLI::App* app, DiffOptions& options) {
  app->add_option("old", options.oldRoot, "The folder of the installed release")->required();
  app->add_option("new", options.newRoot, "The folder of the release to patch to")->required();
  // One value for each --then, which may be repeated, with all values kept in order. Without
  // expected(1) a list option would also take the words after it, such as the OLD and NEW folders.
  app->add_option("--then", options.then, vdiff::AddedLineHelp())
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app->add_option("--pack", options.pack, "PATTERN=PACKING for the archive, as vlm create --pack")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app->add_option("--sign", options.signKey, "Sign the archive with this private key (NAME.key)");
  // Only the comparison with "full" is stored. The check lets no other word than the two through,
  // so false means "none".
  app->add_option_function<std::string>(
         "--fallback",
         [&options](const std::string& value) { options.fallback = value == "full"; },
         "full: carry a whole copy beside each delta, which the runner writes when the "
         "installed file is not the version the delta updates; none (the default): such a "
         "line fails and the file is kept")
      ->check(CLI::IsMember({"none", "full"}));
  app->add_flag("--allow-skips", options.allowSkips,
                "Leave out what the runner cannot do instead of failing");
  // Set here so that each command sharing these options starts from the same default; parsing
  // changes it only when the option is given.
  options.installPathLength = vdiff::kDefaultInstallPathLength;
  app->add_option("--install-path-length", options.installPathLength,
                  "The longest install folder path a target must fit beside (default 64)")
      ->check(CLI::Range(1, 250));
  app->add_option("--code-page", options.codePage,
                  "Convert names that are not plain ASCII to this ANSI code page of the users' "
                  "systems (" + vdiff::KnownCodePagesText() + "); without it they are refused")
      ->check([](const std::string& text) {
        char* end = nullptr;
        const unsigned long value = strtoul(text.c_str(), &end, 10);
        // The whole text must be a number: "12x" stops at the x and is refused, as is a text
        // without digits. An empty string tells the parser that the value is accepted.
        if (end != text.c_str() && *end == '\0' && vdiff::KnownCodePage(static_cast<uint32_t>(value))) {
          return std::string();
        }
        return "not a code page vlm converts names to: give " + vdiff::KnownCodePagesText() +
               " (a code page of two bytes a character could put a '\\' inside a name)";
      });
}

// Returns 0, or Fail's status with the reason printed. `rules` is filled only once the folder has
// been written.
int MakePatchFolder(const DiffOptions& options, const std::string& folder, bool link,
                    PatchRules& rules) {
  std::string error;
  // The added lines are checked first, so that a bad one stops the command before the releases are
  // compared or anything is written.
  for (const std::string& line : options.then) {
    if (!vdiff::CheckAddedLine(line, error)) return Fail("--then " + Printable(line) + ": " + error);
  }
  vdiff::ReleaseDiff diff;
  if (!vdiff::CompareReleases(options.oldRoot, options.newRoot, options.installPathLength,
                              options.codePage, diff, error)) {
    return Fail(error);
  }
  // Every refusal is printed before the command gives up, so that the user sees all of them in one
  // run.
  for (const std::string& refusal : diff.refusals) {
    fprintf(stderr, "vlm: %s %s\n", options.allowSkips ? "skipped:" : "cannot patch:",
            refusal.c_str());
  }
  if (!diff.refusals.empty() && !options.allowSkips) {
    return Fail(std::to_string(diff.refusals.size()) +
                " path(s) the runner cannot carry; no patch made (--allow-skips leaves them out)");
  }
  vdiff::PatchPacking packing;
  if (!vdiff::WritePatchFolder(diff, options.then, options.oldRoot, options.newRoot, folder, link,
                               options.fallback, packing, error)) {
    return Fail(error);
  }
  // These rules come from what was written into the folder, and an archive built without them
  // would not be packed as planned.
  rules.first = packing.first;
  rules.last = packing.last;
  size_t deltas = 0;
  for (const vdiff::WrittenFile& file : diff.written) deltas += file.delta ? 1 : 0;
  // The folders only when there are some: the line of a patch of files stays as it was.
  std::string folders;
  if (!diff.madeFolders.empty() || !diff.removedFolders.empty()) {
    folders = ", " + std::to_string(diff.madeFolders.size()) + " folder(s) made, " +
              std::to_string(diff.removedFolders.size()) + " removed";
  }
  // "some left out" can appear only with --allow-skips, as refusals without it have already
  // returned above.
  printf("%zu deleted, %zu written (%zu as deltas)%s%s\n", diff.removed.size(),
         diff.written.size(), deltas, folders.c_str(), diff.refusals.empty() ? "" : ", some left out");
  return 0;
}

// Builds the arguments as a user would type them, so the archive goes through the same option
// checks and packing as vlm create, whose status is returned.
int CreatePatchArchive(const DiffOptions& options, const PatchRules& rules,
                       const std::string& folder, const std::string& archive) {
  std::vector<std::string> arguments = {"create", archive, folder};
  // The order matters because create uses the first rule that matches. A user's '*=zstd:19'
  // therefore cannot override a rule in rules.first, but comes before those in rules.last.
  for (const std::vector<std::string>* list : {&rules.first, &options.pack, &rules.last}) {
    for (const std::string& rule : *list) arguments.insert(arguments.end(), {"--pack", rule});
  }
  if (!options.signKey.empty()) arguments.insert(arguments.end(), {"--sign", options.signKey});
  return RunVlm(arguments);
}

Command AddDiffCommand(CLI::App& parent) {
  // Parsing fills the options after this function has returned. The returned command's function
  // shares ownership and keeps them alive, so the Command must be kept until parsing is done.
  auto options = std::make_shared<DiffCommandOptions>();
  CLI::App* app = parent.add_subcommand(
      "diff", "Compare two release folders and write what a patch between them carries");
  AddDiffOptions(app, options->diff);
  app->add_option("-o,--output", options->folder, "The folder to write (missing or empty)")
      ->required();
  app->add_option("--archive", options->archive, "Also build the archive of that folder");
  return Command{app, [options] { return RunDiff(*options); }};
}
