// The product's identity: the settings keys the runner reads and writes, the
// names of its values, and the files it names in the install folder. Written
// by the build from its settings (resources/product_identity.cmake) into one
// constant, kProductIdentity, which the settings store, the runner and vlm
// read. Each text ends with its NUL; none is empty.
#pragma once

struct ProductIdentity {
  // The root of the product's key and of the memory manager's options
  // (flags without VREG_SECOND_ROOT), ending in a backslash:
  // "Software\Orrery Works\".
  const char* productRoot;
  const char* productKey;  // the key below it: "Dunmark"
  // The root of the patch's key (VREG_SECOND_ROOT): "Software\Tarnlink\".
  const char* patchRoot;
  const char* patchKey;  // the key below it: "Patch"
  // Read from the product's key.
  const char* installPathValue;  // "InstallPath": the install folder
  const char* cdPathValue;       // "DunCD": the product's CD
  // Written under the patch's key.
  const char* patchesValue;      // "Patches": the patch's own path (a string list)
  const char* srcDataValue;      // "SrcData": the CD + the CD installer
  const char* dstDataValue;      // "DstData": the install folder + the runtime archive
  const char* launcherValue;     // "Launcher": the install folder + the product's program
  const char* keepFilesValue;    // "KeepFiles": 1
  const char* failedLinesValue;  // "FailedLines": what the run could not do
  // File names, each at most kProductNameMax characters.
  const char* launcherProgram;  // "Dunmark.exe"
  const char* updaterProgram;   // "tlupdate.exe", started when a list queues nothing
  const char* cdInstaller;      // "install.exe"
  const char* runtimeArchive;   // "Patch_rt.vlm"
};

// The longest file name of the table (the build refuses longer ones).
constexpr unsigned kProductNameMax = 64;

extern const ProductIdentity kProductIdentity;
