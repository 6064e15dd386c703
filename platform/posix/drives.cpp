// Drive types and volume facts from statfs/statvfs.
#include <string.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "vplatform.h"

namespace {

// Magic numbers of the optical-disc file systems in statfs's f_type.
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

// The POSIX form of a root ('.' for null or empty); false when too long.
bool PosixRoot(LPCSTR root, char* out, size_t size) {
  if (root == nullptr || root[0] == '\0') root = ".";
  return vposix::ToPosixPath(root, out, size);
}

bool StatRoot(LPCSTR root, struct statfs* info) {
  char path[MAX_PATH * 4];
  if (!PosixRoot(root, path, sizeof path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (statfs(path, info) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

const char* SystemName(long type) {
  if (type == kIso9660Magic) return "CDFS";
  if (type == kUdfMagic) return "UDF";
  return "POSIX";
}

bool CopyOut(const char* text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr) return true;
  const size_t length = strlen(text);
  if (length >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  memcpy(buffer, text, length + 1);
  return true;
}

DWORD Capped(unsigned long long value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

UINT GetDriveTypeA(LPCSTR root) {
  struct statfs info;
  if (!StatRoot(root, &info)) return DRIVE_NO_ROOT_DIR;
  const long type = static_cast<long>(info.f_type);
  return type == kIso9660Magic || type == kUdfMagic ? DRIVE_CDROM : DRIVE_FIXED;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                           LPDWORD serialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  struct statfs info;
  if (!StatRoot(root, &info)) return FALSE;
  if (!CopyOut("", volumeName, volumeNameSize)) return FALSE;
  if (!CopyOut(SystemName(static_cast<long>(info.f_type)), fileSystemName, fileSystemNameSize)) {
    return FALSE;
  }
  int id[2];
  memcpy(id, &info.f_fsid, sizeof id);
  if (serialNumber != nullptr) {
    *serialNumber = static_cast<DWORD>(id[0]) ^ (static_cast<DWORD>(id[1]) * 0x9E3779B1u);
  }
  if (maximumComponentLength != nullptr) *maximumComponentLength = static_cast<DWORD>(info.f_namelen);
  if (fileSystemFlags != nullptr) *fileSystemFlags = 0;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
  char path[MAX_PATH * 4];
  struct statvfs info;
  if (!PosixRoot(root, path, sizeof path) || statvfs(path, &info) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const unsigned long long fragment = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  const unsigned long long perCluster = fragment / 512 != 0 ? fragment / 512 : 1;
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = static_cast<DWORD>(perCluster);
  if (bytesPerSector != nullptr) *bytesPerSector = 512;
  if (freeClusters != nullptr) {
    *freeClusters = Capped(static_cast<unsigned long long>(info.f_bavail) * fragment / (perCluster * 512));
  }
  if (totalClusters != nullptr) {
    *totalClusters = Capped(static_cast<unsigned long long>(info.f_blocks) * fragment / (perCluster * 512));
  }
  return TRUE;
}
