// The subcommands of vlm. Each file adds one to the application and hands
// back how to run it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <openssl/types.h>

#include "vapi.h"

namespace vsign {
enum class Signed;
}

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;  // the process's exit code
};

Command AddCreateCommand(CLI::App& parent);
Command AddListCommand(CLI::App& parent);
Command AddInfoCommand(CLI::App& parent);
Command AddExtractCommand(CLI::App& parent);
Command AddKeygenCommand(CLI::App& parent);
Command AddSignCommand(CLI::App& parent);
Command AddVerifyCommand(CLI::App& parent);

// Prints "vlm: <message>" on standard error and returns the failure exit code.
int Fail(const std::string& message);

// Opens an archive for inspection. On failure prints why and returns null.
HANDLE OpenArchiveOrFail(const std::string& path);

// The library's text for an error code, without its line end.
std::string ErrorText(uint32_t code);

// Adds the lines of `text` (CR LF or LF) that are not empty to `names`.
void AddNames(const std::string& text, std::vector<std::string>& names);

// The names stored in the archive's own list (vformat::kNameListFile); false
// with a reason that suggests --names when it has none or it cannot be read.
bool StoredNames(HANDLE archive, std::vector<std::string>& names, std::string& error);

// Signs the archive in the file `path` with `key` (vsign::SignArchive); false
// with `error` naming the file.
bool SignArchiveAt(const std::string& path, const EVP_PKEY* key, vsign::Signed* how,
                   std::string& error);
