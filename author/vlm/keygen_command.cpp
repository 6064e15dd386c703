// vlm keygen [--bits N] -o NAME [--force]: a key pair for signing archives.
// NAME.key is the private key (PEM, readable by its owner only; an existing
// one is kept unless --force); NAME.pub is the public key blob that a runner
// is keyed with (vlm runner, or the build's VELLUM_SIGNING_KEY) and that vlm
// verify takes.
#include <stdio.h>

#include <memory>

#include "commands.h"
#include "signing_key.h"

namespace {

struct KeygenOptions {
  uint32_t bits = vsign::kDefaultKeyBits;
  std::string name;
  bool force = false;
};

int RunKeygen(const KeygenOptions& options) {
  if (options.bits < vsign::kSafeKeyBits) {
    fprintf(stderr,
            "vlm: warning: a key of %u bits can be broken; use %u bits or more for archives "
            "that you ship\n",
            options.bits, vsign::kDefaultKeyBits);
  }
  std::string error;
  const vsign::Key key = vsign::GenerateKey(options.bits, error);
  if (key == nullptr) return Fail(error);
  const std::string privateFile = options.name + ".key";
  const std::string publicFile = options.name + ".pub";
  if (!vsign::SavePrivateKey(privateFile, key.get(), options.force, error) ||
      !vsign::SaveFile(publicFile, vsign::PublicKeyBlob(key.get()), vsign::NewFileMode(), error)) {
    return Fail(error);
  }
  printf("wrote %s and %s (%u bits)\n", privateFile.c_str(), publicFile.c_str(), options.bits);
  return 0;
}

}  // namespace

Command AddKeygenCommand(CLI::App& parent) {
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* app = parent.add_subcommand("keygen", "Make a key pair for signing archives");
  app->add_option("--bits", options->bits,
                  "Key size in bits: 512 to 16384, a multiple of 8 (default 2048; below 1024 "
                  "can be broken)")
      ->check(CLI::Range(vsign::kMinKeyBits, vsign::kMaxKeyBits))
      ->check(CLI::Validator(
          [](const std::string& text) {
            return std::stoul(text) % 8 == 0 ? std::string() : std::string("not a multiple of 8");
          },
          "MULTIPLE OF 8"));
  app->add_option("-o,--output", options->name, "NAME: writes NAME.key and NAME.pub")->required();
  app->add_flag("--force", options->force, "Replace an existing NAME.key");
  return Command{app, [options] { return RunKeygen(*options); }};
}
