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

  LaunchQueue queue;
  ClearLaunchQueue(&queue);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(ownPath, 0, 0, &archive)) {
    ShowCorruptArchive();
    return 0;
  }
  // Only the code counts: 1 to 4 say the archive is not the maker's; 0 (no
  // check could be made) and 5 and above (a valid signature) go on.
  uint32_t result = 0;
  VFileAuthenticateArchive(archive, &result);
  if (result >= 1 && result <= 4) {
    ShowCorruptArchive();
    VFileCloseArchive(archive);
    return 0;
  }
  RunCommandList(archive, installDirectory, &queue);
  // Closed before anything starts: the programs find the executable free.
  VFileCloseArchive(archive);

  if (queue.position == 0) AppendDefaultEntry(&queue, installDirectory);
  CloseLaunchQueue(&queue);
  LaunchQueued(&queue, installDirectory);
  return 0;
}

}  // namespace vpatch
