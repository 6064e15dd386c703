// Whether an archive's host file lies on a CD-ROM drive, whose reads then go
// through the read worker.
#include "file/file.h"

BOOL IsCdRomDrive(const char* path) {
  // The root to ask about: "X:\" for a drive-letter path; for any other form
  // (a UNC name, or a path of a system without drive letters) the folder of
  // the path, which the system answers for the volume that holds it.
  char root[kPathSize];
  if (path[0] != '\0' && path[1] == ':' && path[2] == '\\') {
    VStrCopy(root, path, 4);
  } else {
    VStrCopy(root, path, kPathSize);
    char* lastSeparator = VStrChr(root, '\\', TRUE);
    if (lastSeparator == nullptr) return FALSE;
    lastSeparator[1] = '\0';
  }
  if (GetDriveTypeA(root) != DRIVE_CDROM) return FALSE;
  char volumeName[kPathSize];
  char systemName[kPathSize];
  DWORD serial = 0, maximumLength = 0, systemFlags = 0;
  if (!GetVolumeInformationA(root, volumeName, kPathSize, &serial, &maximumLength, &systemFlags,
                             systemName, kPathSize)) {
    return FALSE;
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    return FALSE;
  }
  return TRUE;
}
