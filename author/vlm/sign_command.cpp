// vlm sign ARCHIVE --key NAME.key: adds or refreshes the archive's
// "(signature)" entry. An entry of the right size has only its data
// rewritten; otherwise the archive grows by new tables and the entry, and
// the host file is replaced whole, the bytes before the archive (such as an
// executable's) left as they were.
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "archive_signer.h"
#include "commands.h"

namespace {

struct SignOptions {
  std::string archive;
  std::string key;
};

const char* HowText(vsign::Signed how) {
  switch (how) {
    case vsign::Signed::kInPlace:
      return "signature rewritten in place";
    case vsign::Signed::kEntryAdded:
      return "signature entry added";
    case vsign::Signed::kEntryMoved:
      return "signature entry replaced";
  }
  return "";
}

int RunSign(const SignOptions& options) {
  std::string error;
  const vsign::Key key = LoadSigningKey(options.key, error);
  if (key == nullptr) return Fail(error);
  vsign::Signed how = vsign::Signed::kInPlace;
  if (!SignArchiveAt(options.archive, key.get(), &how, error)) return Fail(error);
  printf("%s: %s\n", options.archive.c_str(), HowText(how));
  return 0;
}

}  // namespace

vsign::Key LoadSigningKey(const std::string& path, std::string& error) {
  vsign::Key key = vsign::LoadPrivateKey(path, error);
  // Once per file: vlm patch loads the key and then runs vlm create with it.
  static std::set<std::string> warned;
  struct stat info;
  if (key != nullptr && stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0 &&
      warned.insert(path).second) {
    fprintf(stderr,
            "vlm: warning: the private key %s is open to others than its owner (mode %03o): "
            "chmod 600 %s\n",
            Printable(path).c_str(), static_cast<unsigned>(info.st_mode & 0777),
            Printable(path).c_str());
  }
  return key;
}

bool SignArchiveAt(const std::string& path, const EVP_PKEY* key, vsign::Signed* how,
                   std::string& error) {
  HANDLE archive = OpenArchiveOrFail(path);
  if (archive == nullptr) {
    error = path + ": not signed";
    return false;
  }
  const bool signedIt = vsign::SignArchive(archive, path, key, how, error);
  VFileCloseArchive(archive);
  if (!signedIt) error = path + ": " + error;
  return signedIt;
}

Command AddSignCommand(CLI::App& parent) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* app = parent.add_subcommand("sign", "Sign an archive (alone or appended to a file)");
  app->add_option("archive", options->archive, "The archive or the file that carries it")
      ->required();
  app->add_option("--key", options->key, "The private key (NAME.key from vlm keygen)")->required();
  return Command{app, [options] { return RunSign(*options); }};
}
