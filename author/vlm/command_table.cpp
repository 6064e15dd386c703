// The command table of vlm: one row per subcommand, in the order --help
// lists them. Adding a command: its file (NAME_command.cpp, which defines
// its adder), its row here, its tests and its line in the README.
#include "commands.h"

Command AddCreateCommand(CLI::App& parent);
Command AddListCommand(CLI::App& parent);
Command AddInfoCommand(CLI::App& parent);
Command AddExtractCommand(CLI::App& parent);
Command AddCheckCommand(CLI::App& parent);
Command AddKeygenCommand(CLI::App& parent);
Command AddSignCommand(CLI::App& parent);
Command AddVerifyCommand(CLI::App& parent);
Command AddBundleCommand(CLI::App& parent);
Command AddRunnerCommand(CLI::App& parent);
Command AddDiffCommand(CLI::App& parent);
Command AddPatchCommand(CLI::App& parent);
Command AddPlanCommand(CLI::App& parent);
Command AddRegCommand(CLI::App& parent);

const CommandAdder kVlmCommands[] = {
    AddCreateCommand, AddListCommand,   AddInfoCommand,   AddExtractCommand, AddCheckCommand,
    AddKeygenCommand, AddSignCommand,   AddVerifyCommand, AddBundleCommand,  AddRunnerCommand,
    AddDiffCommand,   AddPatchCommand,  AddPlanCommand,   AddRegCommand,
};
const size_t kVlmCommandCount = sizeof kVlmCommands / sizeof kVlmCommands[0];
