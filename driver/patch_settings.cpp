// The patch's settings: what it records about itself for the programs that
// run after it, and the product's two values it reads.
#include "driver.h"

namespace vpatch {
namespace {

// The product's key lies under the settings store's first root (flags 0),
// the patch's under the second (VREG_SECOND_ROOT).
const ProductIdentity& kProduct = kProductIdentity;

// Reads a text value into a kPathSize buffer. The buffer is empty when the
// value cannot be read, and always ends with a NUL inside it, whatever the
// stored value's type or size.
void LoadSetting(const char* name, char* buffer) {
  VMemZero(buffer, kPathSize);
  if (!VRegLoadString(kProduct.productKey, name, 0, buffer, kPathSize)) {
    VMemZero(buffer, kPathSize);
  }
  buffer[kPathSize - 1] = '\0';
}

// Writes `base` + a backslash + `file` as a text value. The buffer holds any
// base of a kPathSize buffer with a file name of the product's identity
// (at most kProductNameMax characters), so the value is never cut.
void SaveComposed(const char* name, const char* base, const char* file) {
  char value[kComposedSize];
  if (ComposeText(value, sizeof value, {base, "\\", file})) {
    VRegSaveString(kProduct.patchKey, name, VREG_SECOND_ROOT, value);
  }
}

}  // namespace

void RecordPatchSettings(const char* ownPath, char* installDirectory) {
  // A string list of one string: the path, its NUL and the list's NUL.
  VRegSaveData(kProduct.patchKey, kProduct.patchesValue, VREG_SECOND_ROOT | VREG_STRING_LIST,
               ownPath, VStrLen(ownPath) + 2);
  LoadSetting(kProduct.installPathValue, installDirectory);
  char cdPath[kPathSize];
  LoadSetting(kProduct.cdPathValue, cdPath);
  SaveComposed(kProduct.srcDataValue, cdPath, kProduct.cdInstaller);
  SaveComposed(kProduct.dstDataValue, installDirectory, kProduct.runtimeArchive);
  SaveComposed(kProduct.launcherValue, installDirectory, kProduct.launcherProgram);
  VRegSaveValue(kProduct.patchKey, kProduct.keepFilesValue, VREG_SECOND_ROOT, 1);
}

}  // namespace vpatch
