// The signature check on signed archives with their signature entry, its
// block and the bytes around it changed (auth_input.h). A read outside the
// mapping or a buffer, a leak or a crash is a finding, and so is a verdict
// that breaks the check's promises: a code other than 0, 1, 2, 3 or 5, a
// result that disagrees with the code, a last error other than 1244 on
// failure, a key container left behind, an unchanged archive that does not
// verify, or a changed one that does although a byte the signature covers
// was changed.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "auth_input.h"
#include "file/crypt.h"
#include "file/file.h"
#include "fuzz_files.h"

namespace {

const char kStem[] = "fuzz_authenticate";

// One of the signed archives made at build time, and where its signature
// entry and the entry's block lie.
struct Base {
  std::vector<uint8_t> bytes;
  uint32_t archiveStart = 0;
  uint32_t entry = 0;      // the entry's data in the host file
  uint32_t entrySize = 0;
  uint32_t blockIndex = 0;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  FILE* stream = fopen(path.c_str(), "rb");
  if (stream == nullptr) abort();
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  fclose(stream);
  return bytes;
}

Base Load(const char* name) {
  Base base;
  const std::string path = std::string(VELLUM_FUZZ_SIGNED) + "/" + name;
  base.bytes = ReadWhole(path);
  if (!vfuzz::WriteHost(kStem, base.bytes.data(), base.bytes.size())) abort();
  HANDLE handle = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &handle)) abort();
  const ARCHIVEREC* archive = ArchiveFromHandle(handle);
  const uint32_t slot = FindHashEntry(archive, vformat::kSignatureFile);
  if (slot == kNoSlot) abort();
  base.archiveStart = archive->archiveOffset;
  base.blockIndex = archive->hashTable[slot].blockIndex;
  base.entry = archive->blockTable[base.blockIndex].offset;
  base.entrySize = archive->blockTable[base.blockIndex].fileSize;
  VFileCloseArchive(handle);
  return base;
}

const Base& BaseOf(uint8_t choice) {
  static const Base created = Load("created_fuzz512.vlm");
  static const Base appended = Load("appended_fuzz512.exe");
  return (choice & 1) != 0 ? appended : created;
}

bool ContainerExists() {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, "Orrery_Vellum",
                            "Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, 0)) {
    return false;
  }
  CryptReleaseContext(provider, 0);
  return true;
}

[[noreturn]] void Finding(const char* what, uint32_t code) {
  fprintf(stderr, "%s (code %u)\n", what, code);
  abort();
}

}  // namespace

namespace {

// The check creates and deletes its key container in the settings database:
// one of this process's own, in memory-backed storage where there is some.
const std::string& Database() {
  static const std::string database = vfuzz::ProcessPath(kStem, ".sqlite").string();
  return database;
}

void RemoveDatabase() {
  for (const char* suffix : {"", "-wal", "-shm"}) remove((Database() + suffix).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELLUM_REGISTRY", Database().c_str(), 1);
  atexit(RemoveDatabase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Base& base = BaseOf(size > 0 ? data[0] : 0);
  std::vector<uint8_t> host = base.bytes;
  if (size > vfuzzauth::kBlockMask) {
    uint8_t mask[vfuzzauth::kBlockMaskBytes] = {};
    const size_t count = std::min(size - vfuzzauth::kBlockMask, vfuzzauth::kBlockMaskBytes);
    std::copy(data + vfuzzauth::kBlockMask, data + vfuzzauth::kBlockMask + count, mask);
    if (std::any_of(mask, mask + count, [](uint8_t byte) { return byte != 0; })) {
      // The block table lies in the archive; change the entry's record as
      // decoded and encipher the table again.
      const vformat::ArchiveHeader header = vformat::DecodeHeader(&host[base.archiveStart]);
      uint8_t* table = &host[base.archiveStart + header.blockTableOffset];
      const uint32_t bytes = static_cast<uint32_t>(vformat::TableBytes(header.blockTableCount));
      DecipherBlock(table, bytes, BlockTableKey());
      uint8_t* record = table + base.blockIndex * vformat::kEntrySize;
      for (size_t i = 0; i < vfuzzauth::kBlockMaskBytes; ++i) record[i] ^= mask[i];
      EncipherBlock(table, bytes, BlockTableKey());
    }
  }
  const size_t window = base.entry - vfuzzauth::kWindowBefore;
  for (size_t i = vfuzzauth::kWindowMask; i < size; ++i) {
    const size_t at = window + i - vfuzzauth::kWindowMask;
    if (at >= host.size()) break;
    host[at] ^= data[i];
  }
  // Whether the host file changed, and whether a byte that the signature
  // covers did: any of the archive's but bytes 4 to 7 of the entry. Judged
  // on the bytes as they end up, since a window mask may undo a change to
  // the enciphered block record (the entry's record may be the table's last
  // bytes, right before the entry).
  const size_t archiveEnd = base.bytes.size() - (base.archiveStart != 0 ? vformat::kTrailerSize : 0);
  bool changed = false;
  bool covered = false;
  for (size_t at = 0; at < host.size(); ++at) {
    if (host[at] == base.bytes[at]) continue;
    changed = true;
    const bool unread = at >= base.entry + vformat::kSignatureUnused &&
                        at < base.entry + vformat::kSignatureBytes;
    covered = covered || (!unread && at >= base.archiveStart && at < archiveEnd);
  }

  if (!vfuzz::WriteHost(kStem, host.data(), host.size())) abort();
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(vfuzz::HostPath(kStem).c_str(), 0, 0, &archive)) {
    if (!changed) Finding("the unchanged archive does not open", 0);
    return 0;
  }
  uint32_t code = 99;
  const BOOL passed = VFileAuthenticateArchive(archive, &code);
  const DWORD error = GetLastError();
  VFileCloseArchive(archive);
  if (code != VFILE_AUTH_NO_VERDICT && code != VFILE_AUTH_NO_SIGNATURE &&
      code != VFILE_AUTH_BAD_SIGNATURE && code != VFILE_AUTH_UNKNOWN_KEY &&
      code != VFILE_AUTH_VALID) {
    Finding("a code the check never gives", code);
  }
  if ((passed != FALSE) != (code == VFILE_AUTH_VALID)) Finding("the result disagrees", code);
  if (!passed && error != ERROR_NOT_AUTHENTICATED) Finding("a last error other than 1244", code);
  if (ContainerExists()) Finding("the key container outlived the check", code);
  if (!changed && code != VFILE_AUTH_VALID) Finding("the unchanged archive does not verify", code);
  if (covered && code == VFILE_AUTH_VALID) Finding("a covered byte changed and it verifies", code);
  return 0;
}
