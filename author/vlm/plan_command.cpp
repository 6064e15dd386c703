// vlm plan PATCH [--install DIR] [--pub NAME.pub] [--prefix WINEPREFIX]
// [--json]: the dry run of a patch (see plan.h). First the signature check
// as the patch's runner makes it: with the key it carries (the bytes before
// the archive), or as a runner without a key does; --pub checks with that
// key instead, and is the only key a bare archive can be checked with. A
// patch the runner would call corrupt plans nothing. Then one line per line
// of the list: what the runner would do in DIR or why the line does
// nothing; then the command lines it would start. Without --install, the
// install folder is the "InstallPath" the runner would read. Touches
// nothing.
//
// Paths are shown as the runner names them, with '\' between folders: the
// runner joins the install folder and each name with '\' (a native runner
// too: its platform layer takes '\' and '/' alike). A Windows runner's
// install folder on a Wine drive ("Z:\games\dunmark") is looked at on this
// machine through the prefix's drive links (wine_path.h).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "commands.h"
#include "driver.h"
#include "file/authenticate.h"
#include "plan.h"
#include "wine_path.h"

namespace {

struct PlanOptions {
  std::string patch;
  std::string install;
  bool installGiven = false;
  std::string publicKey;
  std::string prefix;
  bool json = false;
};

// The program before the archive in the patch's file, if any.
struct Runner {
  enum class Kind { kNone, kWindows, kNative };
  Kind kind = Kind::kNone;
  std::vector<std::vector<uint8_t>> blobs;  // the public keys it carries
};

// The signature check: the runner's result code, what it means to the run,
// and the key it was made with.
struct Verdict {
  bool checked = false;  // false: no key to check with (a bare archive)
  uint32_t code = VFILE_AUTH_NO_VERDICT;
  bool corrupt = false;  // the runner shows "Archive is corrupt." and does nothing
  std::string text;
  std::string key;
};

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, 0xE9 would be negative and widen to ffffffe9 in the escape.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Six characters and the terminator need 7 bytes.
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A path with '\' between folders, as the runner names it.
std::string RunnerForm(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// An entry with its program's path in the runner's form: the quoted part,
// or the first word; the arguments stay as they are.
std::string RunnerFormEntry(const std::string& entry) {
  const size_t end = entry.empty() || entry[0] != '"' ? entry.find(' ') : entry.find('"', 1);
  if (end == std::string::npos) return RunnerForm(entry);
  return RunnerForm(entry.substr(0, end)) + entry.substr(end);
}

// The runner: the bytes before the archive. A Windows program begins with
// "MZ"; any other is taken as a program of this machine.
// The bytes are read a piece at a time: a runner of any size costs a piece.
bool ReadRunner(const std::string& path, HANDLE archive, Runner& runner) {
  VFileArchiveInfo info{};
  if (!VFileInspectArchive(archive, &info)) return false;
  if (info.archiveOffset == 0) return true;
  std::ifstream stream(path, std::ios::binary);
  constexpr size_t kPiece = 1u << 20;
  std::vector<uint8_t> piece(kPiece);
  KeyBlobScan scan;
  for (uint32_t done = 0; done < info.archiveOffset;) {
    const size_t count = std::min<size_t>(info.archiveOffset - done, kPiece);
    if (!stream.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(count))) {
      return false;
    }
    if (done == 0) {
      runner.kind = piece[0] == 'M' && count > 1 && piece[1] == 'Z' ? Runner::Kind::kWindows
                                                                    : Runner::Kind::kNative;
    }
    scan.Add(piece.data(), count);
    done += static_cast<uint32_t>(count);
  }
  runner.blobs = scan.Finish();
  return true;
}

bool CarriesKey(const Runner& runner, const std::vector<uint8_t>& key) {
  return std::find(runner.blobs.begin(), runner.blobs.end(), key) != runner.blobs.end();
}

const char* KindName(Runner::Kind kind) {
  switch (kind) {
    case Runner::Kind::kWindows: return "windows";
    case Runner::Kind::kNative: return "native";
    case Runner::Kind::kNone: break;
  }
  return "none";
}

const char* KindText(Runner::Kind kind) {
  switch (kind) {
    case Runner::Kind::kWindows: return "a Windows program";
    case Runner::Kind::kNative: return "a program of this machine";
    case Runner::Kind::kNone: break;
  }
  return "none (a bare archive)";
}

// What the code means to the run. `keyless`: the check of a runner without
// a key.
std::string CodeText(uint32_t code, bool keyless) {
  // The runner's rule: 1 to 4 say the archive is not the maker's.
  if (code >= 1 && code <= 4) {
    return std::string(keyless ? KeylessRefusal(code) : SignatureMeaning(code)) +
           ": the runner says \"Archive is corrupt.\" and does nothing";
  }
  if (code >= VFILE_AUTH_VALID) return "valid";
  return keyless ? "not checked: the runner accepts any signed archive, whoever signed it"
                 : "no verdict: the key could not be imported or the cryptographic services "
                   "were not available; the runner goes on";
}

Verdict CheckSignature(HANDLE archive, const Runner& runner, const std::vector<uint8_t>& pub,
                       const std::string& pubPath) {
  Verdict verdict;
  verdict.checked = true;
  const bool keyless = pub.empty() && runner.blobs.empty();
  if (!pub.empty()) {
    verdict.key = "--pub " + pubPath;
    if (runner.kind != Runner::Kind::kNone) {
      verdict.key += runner.blobs.empty()           ? " (the runner carries no key)"
                     : CarriesKey(runner, pub) ? " (the key the runner carries)"
                                                     : " (not the key the runner carries)";
    }
    verdict.code = VerifySignature(archive, pub);
  } else if (runner.kind == Runner::Kind::kNone) {
    verdict.checked = false;
    verdict.key = "a bare archive: no runner, no key; give --pub";
    verdict.text = "not checked";
    return verdict;
  } else {
    verdict.key = keyless ? "the runner carries no key" : "the key the runner carries";
    verdict.code = RunnerVerdict(archive, runner.blobs);
  }
  verdict.corrupt = verdict.code >= 1 && verdict.code <= 4;
  verdict.text = CodeText(verdict.code, keyless);
  return verdict;
}

const char* ActionName(vplan::Action action) {
  switch (action) {
    case vplan::Action::kDelete: return "delete";
    case vplan::Action::kExtract: return "extract";
    case vplan::Action::kQueue: return "queue";
    case vplan::Action::kDelta: return "delta";
    case vplan::Action::kMakeFolder: return "makedir";
    case vplan::Action::kRemoveFolder: return "removedir";
    case vplan::Action::kNothing: break;
  }
  return "nothing";
}

const char* DeltaCaseName(vplan::DeltaCase delta) {
  switch (delta) {
    case vplan::DeltaCase::kAlreadyNew: return "already new";
    case vplan::DeltaCase::kWillApply: return "will apply";
    case vplan::DeltaCase::kSourceDiffers: break;
  }
  return "source differs";
}

const char* CodecName(uint32_t codec) {
  return codec == VDELTA_CODEC_PREFIX ? "prefix" : codec == VDELTA_CODEC_COPY_ADD ? "copy-add" : "?";
}

std::string DescribedDelta(const vplan::Step& step) {
  const std::string target = Printable(step.target);
  switch (step.delta) {
    case vplan::DeltaCase::kAlreadyNew:
      return "already new: " + target + " is the version this patch makes; nothing to do";
    case vplan::DeltaCase::kWillApply:
      return "will apply: patches " + target + " (" + std::to_string(step.sourceSize) +
             " to " + std::to_string(step.size) + " bytes, a " + CodecName(step.codec) +
             " delta)";
    case vplan::DeltaCase::kSourceDiffers: break;
  }
  const std::string why = step.exists ? "the file there is not the version this patch updates"
                                      : "there is no file there";
  if (step.fallback) {
    return "source differs: " + why + "; writes " + target + " from the whole copy (" +
           std::to_string(step.size) + " bytes)";
  }
  return "source differs: " + why + "; the line fails (no whole copy: --fallback full " +
         "carries one)";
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
    case vplan::Action::kDelta: return DescribedDelta(step);
    case vplan::Action::kMakeFolder:
      return "makes " + Printable(step.target) + (step.exists ? " (already there: nothing to do)" : "");
    case vplan::Action::kRemoveFolder:
      return "removes " + Printable(step.target) +
             (step.exists ? " (empty)" : " (not there: nothing to remove)");
    case vplan::Action::kNothing: break;
  }
  return step.code != 0 ? step.reason + " (error " + std::to_string(step.code) + ")" : step.reason;
}

// What the header says of the install folder; `local` is where this
// machine has it.
struct InstallView {
  std::string shown;  // the runner's form
  std::string local;
  std::string note;
  bool installGiven;
};

std::string Signature(const Verdict& verdict) {
  return verdict.checked ? "code " + std::to_string(verdict.code) + ": " + verdict.text
                         : verdict.text;
}

void PrintText(const vplan::Plan& plan, const InstallView& install, const Runner& runner,
               const Verdict& verdict) {
  printf("runner: %s\n", KindText(runner.kind));
  printf("key: %s\n", Printable(verdict.key).c_str());
  printf("signature: %s\n", Signature(verdict).c_str());
  if (verdict.corrupt) return;
  if (install.shown.empty()) {
    const std::string why = install.installGiven
                                ? std::string("--install is empty")
                                : std::string(kProductIdentity.installPathValue) + " is missing or empty";
    printf("no install folder (%s): nothing will be done\n", why.c_str());
  } else if (RunnerForm(install.local) != install.shown) {
    printf("install folder: %s (here: %s)\n", Printable(install.shown).c_str(),
           Printable(install.local).c_str());
  } else {
    printf("install folder: %s\n", Printable(install.shown).c_str());
  }
  if (!install.note.empty()) printf("note: %s\n", install.note.c_str());
  if (plan.tooLarge) {
    printf("%s: %s\n", vpatch::kListName, vpatch::kListTooLarge);
  } else if (!plan.hasList) {
    printf("no readable %s: no line is carried out\n", vpatch::kListName);
  }
  for (const vplan::Step& step : plan.steps) {
    printf("%3u  %s\n       %s\n", step.number, Printable(step.line).c_str(),
           Described(step).c_str());
    if (!step.note.empty()) printf("       note: %s\n", Printable(step.note).c_str());
  }
  for (const std::string& start : plan.starts) printf("then starts: %s\n", Printable(start).c_str());
  if (plan.starts.empty()) printf("then starts nothing\n");
}

void PrintJson(const vplan::Plan& plan, const InstallView& install, const Runner& runner,
               const Verdict& verdict) {
  printf("{\"install\": %s, \"runner\": %s,\n \"signature\": {\"code\": %s, \"text\": %s, "
         "\"key\": %s},\n \"corrupt\": %s, \"list\": %s,\n \"lines\": [",
         Json(install.shown).c_str(), Json(KindName(runner.kind)).c_str(),
         verdict.checked ? std::to_string(verdict.code).c_str() : "null",
         Json(verdict.text).c_str(), Json(verdict.key).c_str(), verdict.corrupt ? "true" : "false",
         plan.hasList ? "true" : "false");
  const char* separator = "\n";
  for (const vplan::Step& step : plan.steps) {
    printf("%s  {\"number\": %u, \"line\": %s, \"action\": %s", separator, step.number,
           Json(step.line).c_str(), Json(ActionName(step.action)).c_str());
    if (step.action == vplan::Action::kNothing) printf(", \"reason\": %s", Json(step.reason).c_str());
    if (step.code != 0) printf(", \"code\": %u", step.code);
    if (step.action == vplan::Action::kDelete || step.action == vplan::Action::kExtract ||
        step.action == vplan::Action::kDelta || step.action == vplan::Action::kMakeFolder ||
        step.action == vplan::Action::kRemoveFolder) {
      printf(", \"target\": %s, \"exists\": %s", Json(step.target).c_str(),
             step.exists ? "true" : "false");
    }
    if (step.action == vplan::Action::kDelta) {
      printf(", \"name\": %s, \"case\": %s, \"fallback\": %s, \"codec\": %s, \"size\": %u",
             Json(step.name).c_str(), Json(DeltaCaseName(step.delta)).c_str(),
             step.fallback ? "true" : "false", Json(CodecName(step.codec)).c_str(), step.size);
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

// The plan's paths in the runner's form.
void ShowInRunnerForm(vplan::Plan& plan) {
  for (vplan::Step& step : plan.steps) {
    step.target = RunnerForm(step.target);
    step.entry = RunnerFormEntry(step.entry);
  }
  for (std::string& start : plan.starts) start = RunnerFormEntry(start);
}

int RunPlan(const PlanOptions& options) {
  std::vector<uint8_t> pub;
  std::string error;
  if (!options.publicKey.empty()) {
    if (!ReadKeyFile(options.publicKey, pub, error)) return Fail(error);
  }
  std::string install = options.install;
  if (!options.installGiven) {
    char value[MAX_PATH] = {};
    VRegLoadString(kProductIdentity.productKey, kProductIdentity.installPathValue, 0, value,
                   sizeof value);
    install = value;
  }
  HANDLE archive = OpenArchiveOrFail(options.patch);
  if (archive == nullptr) return 1;
  Runner runner;
  if (!ReadRunner(options.patch, archive, runner)) {
    VFileCloseArchive(archive);
    return Fail(Printable(options.patch) + ": the runner's bytes cannot be read");
  }

  // Only a Windows runner (or a bare archive, whose runner is not known)
  // takes a drive; a native one would look for a folder "Z:".
  InstallView view{RunnerForm(install), install, "", options.installGiven};
  vplan::LocalPath local;
  if (HasDrive(install) && runner.kind == Runner::Kind::kNative) {
    view.note = "a native runner takes \"" + Printable(install.substr(0, 2)) +
                "\" as the name of a folder, not as a drive";
  } else if (HasDrive(install)) {
    const char* environment = getenv("WINEPREFIX");
    const std::string prefix =
        !options.prefix.empty() ? options.prefix : environment != nullptr ? environment : "";
    if (!WineLocalPath(install, prefix, view.local, error)) {
      VFileCloseArchive(archive);
      return Fail(error);
    }
    local = [prefix](const std::string& path) {
      std::string mapped, ignored;
      return WineLocalPath(path, prefix, mapped, ignored) ? mapped : path;
    };
  }

  const Verdict verdict = CheckSignature(archive, runner, pub, options.publicKey);
  vplan::Plan plan;
  if (!verdict.corrupt) plan = vplan::PlanCommandList(archive, install, local);
  VFileCloseArchive(archive);
  ShowInRunnerForm(plan);
  if (options.json) {
    PrintJson(plan, view, runner, verdict);
  } else {
    PrintText(plan, view, runner, verdict);
  }
  return verdict.corrupt ? 1 : 0;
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
      std::string("The install folder (default: the \"") + kProductIdentity.installPathValue +
          "\" setting the runner reads)");
  app->add_option("--pub", options->publicKey,
                  "Check the signature with this public key instead of the runner's");
  app->add_option("--prefix", options->prefix,
                  "The Wine prefix whose drives a Windows runner's paths name (default: "
                  "WINEPREFIX; without either, only Z: is known, as /)");
  app->add_flag("--json", options->json, "Print the plan as JSON");
  return Command{app, [options, install] {
                   options->installGiven = install->count() > 0;
                   return RunPlan(*options);
                 }};
}
