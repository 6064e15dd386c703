// The runner's texts that name a setting of the product's identity, composed
// once from kProductIdentity.
#include "driver.h"

namespace vpatch {
namespace {

struct Text {
  char bytes[kComposedSize + 64];
};

Text NoInstallFolder(const char* end) {
  Text text;
  ComposeText(text.bytes, sizeof text.bytes,
              {"no install folder (", kProductIdentity.installPathValue,
               " is missing or empty): ", end});
  return text;
}

}  // namespace

const char* NoInstallFolderText(bool started) {
  // Made at the first call (the runner's run is single-threaded; vlm's
  // first call is on its main thread).
  static const Text notDone = NoInstallFolder("not done");
  static const Text notStarted = NoInstallFolder("not started");
  return started ? notStarted.bytes : notDone.bytes;
}

}  // namespace vpatch
