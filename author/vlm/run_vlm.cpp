// The command line of vlm: one subcommand, its options, its run.
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "vellum_version.h"

int RunVlm(int argc, char** argv) {
  CLI::App app{"vlm - build, inspect, extract, check, sign and verify archives, bundle patches"};
  app.require_subcommand(1);
  // The version and the commit vlm was built from (cmake/version.cmake).
  app.set_version_flag("--version", "vlm " VELLUM_VERSION " (commit " VELLUM_COMMIT ")",
                       "Print vlm's version and commit and exit");
  std::vector<Command> commands;
  for (size_t i = 0; i < kVlmCommandCount; ++i) commands.push_back(kVlmCommands[i](app));
  // The exit codes end the help: all of them, or a command's.
  app.footer(ExitCodesText(""));
  for (const Command& command : commands) {
    command.app->footer(ExitCodesText(command.app->get_name()));
  }
  bool known = argc < 2 || argv[1][0] == '-';
  for (const Command& command : commands) known = known || command.app->get_name() == argv[1];
  if (!known) {
    fprintf(stderr, "vlm: unknown command '%s' (see vlm --help)\n", Printable(argv[1]).c_str());
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return app.exit(CLI::CallForHelp());
  } catch (const CLI::CallForAllHelp&) {
    return app.exit(CLI::CallForAllHelp());
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // One line, and a hint where help is.
    fprintf(stderr, "vlm: %s (see vlm --help)\n", error.what());
    return kExitUsage;
  }
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  return Fail("no command given");
}

// The words are copied so that argv can point at writable characters. All of them are in place
// before the first pointer is taken, because growing the vector could move them. The closing null
// is not counted in argc.
int RunVlm(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"vlm"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return RunVlm(static_cast<int>(words.size()), argv.data());
}
