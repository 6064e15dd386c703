// vlm plan PATCH [--install DIR] [--pub NAME.pub] [--json]: the dry run of a
// patch (see plan.h). One line per line of the list: what the runner would
// do in DIR or why the line does nothing; then the command lines it would
// start. Without --install, the install folder is the "InstallPath" the
// runner would read. With --pub the signature is checked first, and a patch
// the runner would call corrupt plans nothing. Touches nothing.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "commands.h"
#include "driver.h"
#include "file/authenticate.h"
#include "plan.h"

namespace {

struct PlanOptions {
  std::string patch;
  std::string install;
  bool installGiven = false;
  std::string publicKey;
  bool json = false;
};

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* ActionName(vplan::Action action) {
  switch (action) {
    case vplan::Action::kDelete: return "delete";
    case vplan::Action::kExtract: return "extract";
    case vplan::Action::kQueue: return "queue";
    case vplan::Action::kNothing: break;
  }
  return "nothing";
}

std::string Described(const vplan::Step& step) {
  switch (step.action) {
    case vplan::Action::kDelete:
      return "deletes " + Printable(step.target) +
             (step.exists ? "" : " (no such file: nothing to delete)");
    case vplan::Action::kExtract:
      return "writes " + Printable(step.target) + " (" + std::to_string(step.size) + " bytes, " +
             (step.exists ? "replaces the file there)" : "a new file)");
    case vplan::Action::kQueue:
      return "queues " + Printable(step.entry);
    case vplan::Action::kNothing: break;
  }
  return step.reason;
}

void PrintText(const vplan::Plan& plan, const std::string& install, const std::string& signature) {
  printf("install folder: %s\n", Printable(install).c_str());
  if (!signature.empty()) printf("signature: %s\n", signature.c_str());
  if (!plan.hasList) printf("no readable %s: no line is carried out\n", vpatch::kListName);
  for (const vplan::Step& step : plan.steps) {
    printf("%3u  %s\n       %s\n", step.number, Printable(step.line).c_str(),
           Described(step).c_str());
    if (!step.note.empty()) printf("       note: %s\n", Printable(step.note).c_str());
  }
  for (const std::string& start : plan.starts) printf("then starts: %s\n", Printable(start).c_str());
}

void PrintJson(const vplan::Plan& plan, const std::string& install, const std::string& signature,
               bool corrupt) {
  printf("{\"install\": %s, \"signature\": %s, \"corrupt\": %s, \"list\": %s,\n \"lines\": [",
         Json(install).c_str(), signature.empty() ? "null" : Json(signature).c_str(),
         corrupt ? "true" : "false", plan.hasList ? "true" : "false");
  const char* separator = "\n";
  for (const vplan::Step& step : plan.steps) {
    printf("%s  {\"number\": %u, \"line\": %s, \"action\": %s", separator, step.number,
           Json(step.line).c_str(), Json(ActionName(step.action)).c_str());
    if (step.action == vplan::Action::kNothing) printf(", \"reason\": %s", Json(step.reason).c_str());
    if (step.action == vplan::Action::kDelete || step.action == vplan::Action::kExtract) {
      printf(", \"target\": %s, \"exists\": %s", Json(step.target).c_str(),
             step.exists ? "true" : "false");
    }
    if (step.action == vplan::Action::kExtract) {
      printf(", \"name\": %s, \"size\": %u", Json(step.name).c_str(), step.size);
    }
    if (step.action == vplan::Action::kQueue) printf(", \"entry\": %s", Json(step.entry).c_str());
    if (!step.note.empty()) printf(", \"note\": %s", Json(step.note).c_str());
    printf("}");
    separator = ",\n";
  }
  printf("],\n \"starts\": [");
  separator = "";
  for (const std::string& start : plan.starts) {
    printf("%s%s", separator, Json(start).c_str());
    separator = ", ";
  }
  printf("]}\n");
}

int RunPlan(const PlanOptions& options) {
  std::string install = options.install;
  if (!options.installGiven) {
    char value[MAX_PATH] = {};
    VRegLoadString("Dunmark", "InstallPath", 0, value, sizeof value);
    install = value;
  }
  std::vector<uint8_t> blob;
  if (!options.publicKey.empty()) {
    std::ifstream stream(options.publicKey, std::ios::binary);
    blob.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (KeyBlobsIn(blob).size() != 1 || KeyBlobsIn(blob)[0].size() != blob.size()) {
      return Fail(Printable(options.publicKey) + ": not a public key blob (NAME.pub from vlm keygen)");
    }
  }
  HANDLE archive = OpenArchiveOrFail(options.patch);
  if (archive == nullptr) return 1;
  std::string signature;
  bool corrupt = false;
  if (!blob.empty()) {
    uint32_t code = VFILE_AUTH_NO_VERDICT;
    AuthenticateArchive(archive, &code, SystemLoader(),
                        SignatureKey{blob.data(), static_cast<DWORD>(blob.size())});
    corrupt = code >= 1 && code <= 4;
    signature = code >= VFILE_AUTH_VALID ? "valid"
                : corrupt ? "code " + std::to_string(code) +
                                ": the runner says \"Archive is corrupt.\" and does nothing"
                          : "no verdict (code 0): the runner goes on";
  }
  vplan::Plan plan;
  if (!corrupt) plan = vplan::PlanCommandList(archive, install);
  VFileCloseArchive(archive);
  if (options.json) {
    PrintJson(plan, install, signature, corrupt);
  } else if (corrupt) {
    printf("signature: %s\n", signature.c_str());
  } else {
    PrintText(plan, install, signature);
  }
  return corrupt ? 1 : 0;
}

}  // namespace

Command AddPlanCommand(CLI::App& parent) {
  auto options = std::make_shared<PlanOptions>();
  CLI::App* app = parent.add_subcommand(
      "plan", "Show what a patch would do in an install folder, touching nothing");
  app->add_option("patch", options->patch, "The patch (a runner with its archive) or an archive")
      ->required();
  CLI::Option* install = app->add_option(
      "--install", options->install,
      "The install folder (default: the \"InstallPath\" setting the runner reads)");
  app->add_option("--pub", options->publicKey, "Check the signature with this public key first");
  app->add_flag("--json", options->json, "Print the plan as JSON");
  return Command{app, [options, install] {
                   options->installGiven = install->count() > 0;
                   return RunPlan(*options);
                 }};
}
