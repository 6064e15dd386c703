// ---- Drives and volumes (drives.cpp) ----------------------------------------
// A "root" is any folder in Windows form (a system without drive letters has
// no drive roots); the answers are those of the file system that holds it.
// A null root means the current folder.
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// DRIVE_CDROM for a folder on an ISO 9660 or UDF file system, or at or below
// a folder of the setting VELLUM_CDROM_PATHS (POSIX folders separated by ':',
// read at every call); DRIVE_FIXED for any other; DRIVE_NO_ROOT_DIR when the
// folder does not exist.
UINT GetDriveTypeA(LPCSTR root);
// The volume's label (empty), a serial number from the file system's id, the
// longest name, no flags, and the file system's name ("CDFS", "UDF", or
// "POSIX" for any other; "CDFS" for a folder of VELLUM_CDROM_PATHS). FALSE
// with 3 for a missing folder, 122 for a buffer too small.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                           LPDWORD serialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize);
// Sizes in 512-byte sectors grouped in clusters of the file system's
// fragment size; cluster counts are capped at 0xFFFFFFFF. FALSE with 3 for a
// missing folder.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);
