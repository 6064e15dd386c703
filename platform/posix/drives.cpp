// Drive types and volume facts from statfs/statvfs.
//
// A system without drive letters has no CD-ROM drives of its own: a folder
// counts as one when it lies on an optical-disc file system, or at or below
// a folder named in the setting VELLUM_CDROM_PATHS (folders in POSIX form,
// separated by ':'), so that a disc image mounted elsewhere, or a test's
// folder, is read as a disc is.
#include <limits.h>
#include <stdlib.h>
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

// Whether the folder `path` (POSIX form) is, or lies below, one of the
// folders of VELLUM_CDROM_PATHS. Both sides are compared as real paths, so
// links and "." or ".." components do not matter; entries that do not exist
// count for nothing.
bool IsListedAsCdRom(const char* path) {
  const char* list = getenv("VELLUM_CDROM_PATHS");
  if (list == nullptr || list[0] == '\0') return false;
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return false;
  const size_t realLength = strlen(real);
  while (*list != '\0') {
    const char* end = strchr(list, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - list) : strlen(list);
    char entry[PATH_MAX];
    char folder[PATH_MAX];
    if (length > 0 && length < sizeof entry) {
      memcpy(entry, list, length);
      entry[length] = '\0';
      if (realpath(entry, folder) != nullptr) {
        const size_t folderLength = strlen(folder);
        if (strncmp(real, folder, folderLength) == 0 &&
            (realLength == folderLength || real[folderLength] == '/' ||
             (folderLength == 1 && folder[0] == '/'))) {
          return true;
        }
      }
    }
    list += length;
    if (*list == ':') ++list;
  }
  return false;
}

// What a root is, from statfs and the setting.
struct RootFacts {
  struct statfs info;
  bool optical;
};

bool StatRoot(LPCSTR root, RootFacts* facts) {
  char path[MAX_PATH * 4];
  if (!PosixRoot(root, path, sizeof path) || statfs(path, &facts->info) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const long type = static_cast<long>(facts->info.f_type);
  facts->optical = type == kIso9660Magic || type == kUdfMagic || IsListedAsCdRom(path);
  return true;
}

// A listed folder stands for a disc of the common kind.
const char* SystemName(const RootFacts& facts) {
  const long type = static_cast<long>(facts.info.f_type);
  if (type == kUdfMagic) return "UDF";
  if (type == kIso9660Magic || facts.optical) return "CDFS";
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
  RootFacts facts;
  if (!StatRoot(root, &facts)) return DRIVE_NO_ROOT_DIR;
  return facts.optical ? DRIVE_CDROM : DRIVE_FIXED;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                           LPDWORD serialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  RootFacts facts;
  if (!StatRoot(root, &facts)) return FALSE;
  const struct statfs& info = facts.info;
  if (!CopyOut("", volumeName, volumeNameSize)) return FALSE;
  if (!CopyOut(SystemName(facts), fileSystemName, fileSystemNameSize)) return FALSE;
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
