// The patch's settings: what it records about itself for the programs that
// run after it, and the product's two values it reads.
#include "driver.h"

namespace vpatch {
namespace {

// Under the maker's root "Software\Orrery Works\" (flags 0): the product.
const char kProductKey[] = "Dunmark";
// Under the second root "Software\Tarnlink\": the patch.
const char kPatchKey[] = "Patch";

// Reads a text value into a kPathSize buffer. The buffer is empty when the
// value cannot be read, and always ends with a NUL inside it, whatever the
// stored value's type or size.
void LoadSetting(const char* name, char* buffer) {
  VMemZero(buffer, kPathSize);
  if (!VRegLoadString(kProductKey, name, 0, buffer, kPathSize)) VMemZero(buffer, kPathSize);
  buffer[kPathSize - 1] = '\0';
}

// Writes `base` + `suffix` as a text value. The buffer holds any base of a
// kPathSize buffer with the suffixes used here, so the value is never cut.
void SaveComposed(const char* name, const char* base, const char* suffix) {
  char value[kComposedSize];
  if (ComposeText(value, sizeof value, {base, suffix})) {
    VRegSaveString(kPatchKey, name, VREG_SECOND_ROOT, value);
  }
}

}  // namespace

void RecordPatchSettings(const char* ownPath, char* installDirectory) {
  // A string list of one string: the path, its NUL and the list's NUL.
  VRegSaveData(kPatchKey, "Patches", VREG_SECOND_ROOT | VREG_STRING_LIST, ownPath,
               VStrLen(ownPath) + 2);
  LoadSetting("InstallPath", installDirectory);
  char cdPath[kPathSize];
  LoadSetting("DunCD", cdPath);
  SaveComposed("SrcData", cdPath, "\\install.exe");
  SaveComposed("DstData", installDirectory, "\\Patch_rt.vlm");
  SaveComposed("Launcher", installDirectory, "\\Dunmark.exe");
  VRegSaveValue(kPatchKey, "KeepFiles", VREG_SECOND_ROOT, 1);
}

}  // namespace vpatch
