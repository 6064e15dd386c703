// VDeltaInspect and VDeltaApply: a delta entry of an archive, the file it
// applies to, and the safe replacement of that file by the delta's target.
//
// The order of one application: the entry's header is read and checked;
// the installed file is opened for reading without write sharing (nobody
// changes it from now on), its size compared with the header's sizes and,
// when one matches, its SHA-256 with the header's digests; for the source,
// VFileReplaceFileWith writes the target into a temporary file beside it,
// the decoder reading the old bytes through the same handle and the delta's
// bytes through the archive's checked read, and hashing every byte it
// writes. The handle is closed before the writer returns (the move needs
// the file free), and the writer fails, leaving the old file, unless the
// temporary file holds exactly the target's size and digest.
#include "delta/delta.h"

namespace {

BOOL FailWith(uint32_t code) {
  VErrSetLastError(code);
  return FALSE;
}

bool SameDigest(const uint8_t* a, const uint8_t* b) {
  uint8_t differ = 0;
  for (uint32_t i = 0; i < vdelta::kDigestBytes; ++i) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

// The delta entry, open in the archive.
struct Entry {
  HANDLE file;
  vdelta::DeltaHeader header;
  uint32_t dataSize;  // the codec's bytes after the header
};

// Opens `name` and reads its header: false with the code set.
bool OpenEntry(HANDLE archive, const char* name, Entry* entry) {
  entry->file = nullptr;
  if (!VFileOpenFile(archive, name, 0, &entry->file)) {
    entry->file = nullptr;
    const DWORD code = GetLastError();
    VErrSetLastError(code != NO_ERROR ? code : ERROR_FILE_NOT_FOUND);
    return false;
  }
  const uint32_t size = VFileGetFileSize(entry->file, nullptr);
  uint8_t bytes[vdelta::kHeaderSize];
  uint32_t code = NO_ERROR;
  if (size < vdelta::kHeaderSize) {
    code = VELLUM_ERROR_FILE_CORRUPT;
  } else if (!VFileReadFileChecked(entry->file, 0, bytes, sizeof bytes, nullptr)) {
    code = DeltaFailed(VELLUM_ERROR_FILE_CORRUPT);
  } else {
    entry->header = vdelta::DecodeDeltaHeader(bytes);
    entry->dataSize = size - vdelta::kHeaderSize;
    if (!vdelta::KnownDeltaHeader(entry->header)) code = VELLUM_ERROR_FILE_CORRUPT;
  }
  if (code == NO_ERROR) return true;
  VFileCloseFile(entry->file);
  entry->file = nullptr;
  VErrSetLastError(code);
  return false;
}

void CloseEntry(Entry* entry) {
  if (entry->file != nullptr) VFileCloseFile(entry->file);
  entry->file = nullptr;
}

// Opens the installed file for reading, write sharing refused. Null with
// the code set; *missing when there is no file.
HANDLE OpenInstalled(const char* target, bool* missing) {
  *missing = false;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    VErrSetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const HANDLE file = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  const DWORD code = GetLastError();
  *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return nullptr;
}

// What the open installed file is to the header.
bool Classify(HANDLE file, const vdelta::DeltaHeader& header, uint32_t* installed) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *installed = VDELTA_INSTALLED_OTHER;
  if (high != 0 || (low != header.sourceSize && low != header.targetSize)) return true;
  uint32_t size = 0;
  uint8_t digest[vdelta::kDigestBytes];
  if (!DigestFile(file, &size, digest)) return false;
  if (size == header.targetSize && SameDigest(digest, header.targetDigest)) {
    *installed = VDELTA_INSTALLED_TARGET;
  } else if (size == header.sourceSize && SameDigest(digest, header.sourceDigest)) {
    *installed = VDELTA_INSTALLED_SOURCE;
  }
  return true;
}

// The entry's codec bytes, by position, through the checked read.
BOOL ReadData(void* context, uint32_t offset, uint8_t* buffer, uint32_t count) {
  const Entry& entry = *static_cast<const Entry*>(context);
  if (offset > entry.dataSize || count > entry.dataSize - offset) {
    VErrSetLastError(VELLUM_ERROR_FILE_CORRUPT);
    return FALSE;
  }
  return VFileReadFileChecked(entry.file, vdelta::kHeaderSize + offset, buffer, count, nullptr);
}

// The installed file's bytes, by position.
struct Installed {
  HANDLE file;
  uint32_t size;
};

BOOL ReadInstalled(void* context, uint32_t offset, uint8_t* buffer, uint32_t count) {
  const Installed& installed = *static_cast<const Installed*>(context);
  if (offset > installed.size || count > installed.size - offset) {
    VErrSetLastError(VELLUM_ERROR_FILE_CORRUPT);
    return FALSE;
  }
  LONG high = 0;
  if (SetFilePointer(installed.file, static_cast<LONG>(offset), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    return FALSE;
  }
  DWORD got = 0;
  if (!ReadFile(installed.file, buffer, count, &got, nullptr)) return FALSE;
  if (got != count) {
    VErrSetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  return TRUE;
}

// The temporary file of the replacement, and the digest of what goes in.
struct Output {
  HANDLE file;
  Sha256* digest;
  uint64_t written;
};

BOOL WriteOutput(void* context, const uint8_t* bytes, uint32_t count) {
  Output& output = *static_cast<Output*>(context);
  if (!AddSha256(output.digest, bytes, count)) return FALSE;
  DWORD written = 0;
  if (!WriteFile(output.file, bytes, count, &written, nullptr)) return FALSE;
  if (written != count) {
    VErrSetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  output.written += count;
  return TRUE;
}

struct Application {
  Entry* entry;
  Installed installed;
};

// The replacement's writer: decodes the target into the temporary file and
// checks it; closes the installed file in every case.
BOOL WriteTarget(void* context, HANDLE file, uint64_t* size, uint32_t* failedStep) {
  Application& application = *static_cast<Application*>(context);
  const vdelta::DeltaHeader& header = application.entry->header;
  *size = 0;
  Sha256 digest;
  uint32_t code = NO_ERROR;
  if (!BeginSha256(&digest)) code = DeltaFailed(ERROR_GEN_FAILURE);
  Output output{file, &digest, 0};
  if (code == NO_ERROR) {
    const DeltaBytes data{application.entry, application.entry->dataSize, ReadData};
    const DeltaBytes source{&application.installed, application.installed.size, ReadInstalled};
    code = DecodeDelta(header, data, source, DeltaOutput{&output, WriteOutput});
  }
  uint8_t made[vdelta::kDigestBytes];
  if (code == NO_ERROR) {
    if (!FinishSha256(&digest, made)) {
      code = DeltaFailed(ERROR_GEN_FAILURE);
    } else if (output.written != header.targetSize || !SameDigest(made, header.targetDigest)) {
      code = VELLUM_ERROR_DELTA_RESULT;
    }
  }
  EndSha256(&digest);
  CloseHandle(application.installed.file);
  application.installed.file = nullptr;
  if (code != NO_ERROR) {
    // A write that failed is the writer's step; everything else is the
    // content's.
    *failedStep = code == VELLUM_ERROR_FILE_CORRUPT || code == VELLUM_ERROR_DELTA_RESULT
                      ? VREPLACE_SOURCE
                      : VREPLACE_WRITE;
    VErrSetLastError(code);
    return FALSE;
  }
  *size = output.written;
  return TRUE;
}

bool ArgumentsGiven(HANDLE archive, const char* name, const char* target) {
  return archive != nullptr && name != nullptr && name[0] != '\0' && target != nullptr &&
         target[0] != '\0';
}

// Opens the entry and the installed file and classifies it: false with the
// code set. On success the installed file is open (or null when missing).
bool Examine(HANDLE archive, const char* name, const char* target, Entry* entry, HANDLE* file,
             VDeltaInfo* info) {
  *file = nullptr;
  if (!OpenEntry(archive, name, entry)) return false;
  info->codec = entry->header.codec;
  info->sourceSize = entry->header.sourceSize;
  info->targetSize = entry->header.targetSize;
  VMemCopy(info->sourceDigest, entry->header.sourceDigest, vdelta::kDigestBytes);
  VMemCopy(info->targetDigest, entry->header.targetDigest, vdelta::kDigestBytes);
  bool missing = false;
  *file = OpenInstalled(target, &missing);
  if (*file == nullptr) {
    if (missing) {
      info->installed = VDELTA_INSTALLED_MISSING;
      return true;
    }
    const uint32_t code = DeltaFailed(ERROR_ACCESS_DENIED);
    CloseEntry(entry);
    VErrSetLastError(code);
    return false;
  }
  if (!Classify(*file, entry->header, &info->installed)) {
    const uint32_t code = DeltaFailed(ERROR_READ_FAULT);
    CloseHandle(*file);
    *file = nullptr;
    CloseEntry(entry);
    VErrSetLastError(code);
    return false;
  }
  return true;
}

}  // namespace

BOOL VDeltaInspect(HANDLE archive, const char* name, const char* target, VDeltaInfo* info) {
  if (!ArgumentsGiven(archive, name, target) || info == nullptr) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  Entry entry{};
  HANDLE file = nullptr;
  if (!Examine(archive, name, target, &entry, &file, info)) return FALSE;
  if (file != nullptr) CloseHandle(file);
  CloseEntry(&entry);
  return TRUE;
}

BOOL VDeltaApply(HANDLE archive, const char* name, const char* target, VDeltaInfo* info) {
  if (!ArgumentsGiven(archive, name, target)) return FailWith(ERROR_INVALID_PARAMETER);
  VDeltaInfo found{};
  Entry entry{};
  HANDLE file = nullptr;
  if (!Examine(archive, name, target, &entry, &file, &found)) return FALSE;
  if (info != nullptr) *info = found;
  BOOL result = TRUE;
  uint32_t code = NO_ERROR;
  if (found.installed == VDELTA_INSTALLED_SOURCE) {
    Application application{&entry, Installed{file, found.sourceSize}};
    file = nullptr;  // the writer closes it
    result = VFileReplaceFileWith(target, WriteTarget, &application, nullptr);
    if (!result) code = DeltaFailed(ERROR_WRITE_FAULT);
    // A replacement that failed before its writer ran leaves the file open.
    if (application.installed.file != nullptr) CloseHandle(application.installed.file);
  } else if (found.installed != VDELTA_INSTALLED_TARGET) {
    result = FALSE;
    code = VELLUM_ERROR_DELTA_SOURCE;
  }
  if (file != nullptr) CloseHandle(file);
  CloseEntry(&entry);
  if (!result) VErrSetLastError(code);
  return result;
}
