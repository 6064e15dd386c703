// The run of the patch, from its settings to the launch of what its command
// list queued.
#include "driver.h"

namespace vpatch {
namespace {

void ShowCorruptArchive() {
  MessageBoxA(nullptr, "Archive is corrupt.", "Patcher", MB_ICONERROR | MB_SETFOREGROUND);
}

// The program's own path in a cleared kPathSize buffer, or empty when the
// system cannot give it whole: a cut path would name another file.
void TakeOwnPath(char* ownPath) {
  VMemZero(ownPath, kPathSize);
  const DWORD length = GetModuleFileNameA(nullptr, ownPath, kPathSize - 1);
  if (length == 0 || length >= kPathSize - 2) VMemZero(ownPath, kPathSize);
}

}  // namespace

int PatchRun() {
  char ownPath[kPathSize];
  TakeOwnPath(ownPath);
  char installDirectory[kPathSize];
  RecordPatchSettings(ownPath, installDirectory);
  FailureRecord record;
  ClearFailureRecord(&record);

  LaunchQueue queue;
  ClearLaunchQueue(&queue);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(ownPath, 0, 0, &archive)) {
    NoteFailedCall(&record, ownPath, GetLastError());
    SaveFailureRecord(&record);
    ShowCorruptArchive();
    return kExitCorruptArchive;
  }
  // Only the code counts: 1 to 4 say the archive is not the maker's; 0 (no
  // check could be made) and 5 and above (a valid signature) go on.
  uint32_t result = 0;
  VFileAuthenticateArchive(archive, &result);
  if (result >= 1 && result <= 4) {
    NoteFailedCall(&record, ownPath, ERROR_NOT_AUTHENTICATED);
    SaveFailureRecord(&record);
    ShowCorruptArchive();
    VFileCloseArchive(archive);
    return kExitCorruptArchive;
  }
  RunCommandList(archive, installDirectory, &queue, &record);
  // Closed before anything starts: the programs find the executable free.
  VFileCloseArchive(archive);

  // Without an install folder the updater is not started either: its entry
  // would name "\tlupdate.exe" at the root of the drive.
  const bool installed = installDirectory[0] != '\0';
  const bool updater = queue.position == 0;
  if (updater && !AppendDefaultEntry(&queue, installDirectory)) {
    NoteFailure(&record, kProductIdentity.updaterProgram,
                installed ? "the updater's path does not fit a path (259 characters): not started"
                          : NoInstallFolderText(true));
  }
  // The updater is the product's, no line of the patch: that it did not
  // start is recorded but is no failure of the patch.
  const uint32_t failures = record.count;
  CloseLaunchQueue(&queue);
  LaunchQueued(&queue, installDirectory, &record);
  SaveFailureRecord(&record);
  if (!installed) return kExitNoInstallFolder;
  return (updater ? failures : record.count) == 0 ? kExitDone : kExitLinesFailed;
}

}  // namespace vpatch
