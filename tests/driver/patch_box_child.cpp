// A patch whose archive is corrupt, run on a desktop: sets up the case,
// runs the patch (its box waits for a user, which patch_box_wine.sh is),
// then checks that the run started nothing, ended with exit code 4 (the
// archive is corrupt), still wrote the settings and recorded the reason.
// Prints "box case CASE: ok" or what was wrong.
//   patch_box_child no-signature|tampered|other-key|no-archive
// (other-key: the runner keyed by vlm runner, the archive signed with
// another key.)
#include <cstdio>
#include <string>

#include "patch_case.h"

int main(int argc, char** argv) {
  const std::string name = argc == 2 ? argv[1] : "";
  patchtest::PatchCase c;
  c.name = name;
  if (name == "no-signature") {
    c.archive = patchtest::Archive::kNoSignature;
    c.list = "execute tlupdate.exe\r\n";
  } else if (name == "tampered") {
    c.runner = patchtest::Runner::kKeyed;
    c.archive = patchtest::Archive::kTampered;
  } else if (name == "other-key") {
    c.runner = patchtest::Runner::kVlmKeyed;
    c.archive = patchtest::Archive::kSignedOtherKey;
  } else if (name == "no-archive") {
    c.archive = patchtest::Archive::kNone;
  } else {
    std::fprintf(stderr, "usage: patch_box_child no-signature|tampered|other-key|no-archive\n");
    return 2;
  }
  vtest::TempDir folder;
  patchtest::PatchFolder patch(c, folder.path());
  const vtest::ChildResult run = patch.Run();
  bool inInstallFolder = false;
  const size_t launched = patch.Launched(0, &inInstallFolder).size();
  const auto record = patch.FailedLines();
  const bool settings = patch.PatchSettings() == patch.ExpectedSettings() && record &&
                        patchtest::RecordMatches({{"*", ""}}, *record);
  if (run.started && run.exitCode == 4 && launched == 0 && settings) {
    std::printf("box case %s: ok\n", name.c_str());
    return 0;
  }
  std::printf("box case %s: started %d, exit %d, launched %zu, settings %s\n%s\n", name.c_str(),
              run.started ? 1 : 0, run.exitCode, launched, settings ? "as expected" : "wrong",
              run.output.c_str());
  return 1;
}
