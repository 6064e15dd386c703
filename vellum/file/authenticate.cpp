// The signature check of an archive: the "(signature)" entry, the digest of
// the archive with that entry counted as zeros, and the system's verification
// of the signature with the program's public key.
//
// Format notes. The entry's block must be stored and plain (no method bit, not
// enciphered), more than 8 bytes long and at a non-zero offset; its data
// must lie wholly within the archive and the file, or it is unusable (code
// 2) and not one byte of it is read. Its first word is the key index, a row
// of kKeyTable; bytes 8 on are the signature. The digest is MD5 over
//   [archive start, entry)  zeros for the entry's size  [entry end, archive end)
// where the archive's end is its start plus the header's archiveSize.
//
// Memory. The host file is mapped whole (one mapping object), but read
// through one view at a time of at most kAuthViewBytes plus the system's
// allocation granularity (a view starts on its grid), so the check's memory
// and address space stay bounded whatever the archive's size: a patch of
// several GB is checked by a 32-bit process. Offsets are kept in 64 bits;
// the archive lies below 4 GiB in the file (its offsets are 32-bit), and
// views and hashed pieces are far smaller than 4 GiB.
#include "file/authenticate.h"

#include "file/file.h"
#include "file/key_slot.h"
#include "file/startup_objects.h"

namespace {

const char kSource[] = "VFile";

// One row per key the program carries: its resource (a key slot, see
// file/key_slot.h), and the result code of a signature that it verifies.
struct KeyRow {
  const char* resourceName;
  uint32_t resultCode;
};
constexpr KeyRow kKeyTable[] = {{"ORRERYKEY", VFILE_AUTH_VALID}};
constexpr uint32_t kKeyRows = sizeof kKeyTable / sizeof kKeyTable[0];
const char kKeyResourceType[] = "#256";

const char kCryptoLibrary[] = "advapi32.dll";
const char kContainer[] = "Orrery_Vellum";
const char kProvider[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr DWORD kProviderType = 1;  // PROV_RSA_FULL

// The zeros that stand for the entry are hashed from a buffer of at most this
// size, so that a hostile entry size cannot ask for a huge allocation.
constexpr uint32_t kZeroBufferSize = 64 * 1024;
// The longest signature a provider checks: that of a 16384-bit key, the
// largest RSA key the providers import.
constexpr uint32_t kLongestSignature = 16384 / 8;

struct CryptoCalls {
  decltype(&CryptAcquireContextA) acquireContext;
  decltype(&CryptCreateHash) createHash;
  decltype(&CryptDestroyHash) destroyHash;
  decltype(&CryptDestroyKey) destroyKey;
  decltype(&CryptHashData) hashData;
  decltype(&CryptImportKey) importKey;
  decltype(&CryptReleaseContext) releaseContext;
  decltype(&CryptVerifySignatureA) verifySignature;
};

// What the check needs of the archive, taken under the archive lock.
struct Entry {
  HANDLE file;
  uint32_t archiveOffset;
  uint32_t archiveSize;
  bool inBlockTable;          // the hash entry's blockIndex names a block
  vformat::BlockEntry block;  // offset counts from the host file's start
};

// One run of the check: what it has obtained, for the clean-up.
class Check {
 public:
  Check(const CryptoLoader& loader, const FileViewCalls& views, const SignatureKey& key,
        const Entry& entry)
      : loader_(loader), views_(views), key_(key), entry_(entry) {}
  ~Check() { CleanUp(); }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // Steps 3 to 11: the result code; *passed when the signature verified.
  uint32_t Run(bool* passed);

 private:
  template <typename Function>
  bool Take(const char* name, Function* function) {
    const FARPROC proc = loader_.getProcAddress(library_, name);
    if (proc == nullptr) return false;
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
    return true;
  }
  bool TakeEntryPoints();
  bool AcquireContext();
  bool MapFile();
  const uint8_t* View(uint64_t from, uint32_t bytes);
  void DropView();
  bool ImportKey(const KeyRow& row);
  bool HashRange(uint64_t from, uint64_t to);
  bool HashZeros(uint32_t count);
  void CleanUp();

  const CryptoLoader& loader_;
  const FileViewCalls& views_;
  const SignatureKey& key_;
  const Entry& entry_;
  CryptoCalls calls_{};
  HMODULE library_ = nullptr;
  HCRYPTPROV provider_ = 0;
  HANDLE mapping_ = nullptr;
  uint64_t fileSize_ = 0;   // the mapped bytes
  uint32_t granularity_ = 0;  // where a view may start: a power of two
  const uint8_t* view_ = nullptr;  // the one view mapped, or null
  HCRYPTKEY cryptKey_ = 0;
  HCRYPTHASH hash_ = 0;
};

bool Check::TakeEntryPoints() {
  return Take("CryptAcquireContextA", &calls_.acquireContext) &&
         Take("CryptCreateHash", &calls_.createHash) &&
         Take("CryptDestroyHash", &calls_.destroyHash) &&
         Take("CryptDestroyKey", &calls_.destroyKey) &&
         Take("CryptHashData", &calls_.hashData) && Take("CryptImportKey", &calls_.importKey) &&
         Take("CryptReleaseContext", &calls_.releaseContext) &&
         Take("CryptVerifySignatureA", &calls_.verifySignature);
}

bool Check::AcquireContext() {
  if (calls_.acquireContext(&provider_, kContainer, kProvider, kProviderType, 0) ||
      calls_.acquireContext(&provider_, kContainer, kProvider, kProviderType, CRYPT_NEWKEYSET)) {
    return true;
  }
  provider_ = 0;
  return false;
}

bool Check::MapFile() {
  // The host file is open without write sharing while the archive is open,
  // so its size cannot change under the mapping.
  DWORD high = 0;
  const DWORD low = GetFileSize(entry_.file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  fileSize_ = (static_cast<uint64_t>(high) << 32) | low;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  granularity_ = system.dwAllocationGranularity;
  mapping_ = CreateFileMappingA(entry_.file, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  // A first view, of the archive's first byte, comes with the mapping: a
  // system that gives no view answers 0 before the entry is judged, as one
  // that gives no mapping does.
  return mapping_ != nullptr && View(entry_.archiveOffset, 1) != nullptr;
}

// The `bytes` bytes of the file from `from` (within the file), through a
// view that replaces the one before; null when the system gives no view.
const uint8_t* Check::View(uint64_t from, uint32_t bytes) {
  DropView();
  const uint64_t base = from & ~static_cast<uint64_t>(granularity_ - 1);
  const uint32_t lead = static_cast<uint32_t>(from - base);
  const void* view = views_.mapView(mapping_, FILE_MAP_READ, static_cast<DWORD>(base >> 32),
                                    static_cast<DWORD>(base), lead + bytes);
  if (view == nullptr) return nullptr;
  view_ = static_cast<const uint8_t*>(view);
  return view_ + lead;
}

void Check::DropView() {
  if (view_ != nullptr) views_.unmapView(view_);
  view_ = nullptr;
}

bool Check::ImportKey(const KeyRow& row) {
  if (key_.blob != nullptr) {
    if (calls_.importKey(provider_, key_.blob, key_.size, 0, 0, &cryptKey_)) return true;
    cryptKey_ = 0;
    return false;
  }
  HMODULE program = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(program, row.resourceName, kKeyResourceType);
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(program, resource);
  const BYTE* data = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  // The resource is the key slot: an empty one is a runner without a key,
  // which fails here as one without the resource does.
  const uint8_t* blob = nullptr;
  uint32_t length = 0;
  const bool imported =
      data != nullptr &&
      vkeyslot::KeySlotBlob(data, SizeofResource(program, resource), &blob, &length) &&
      calls_.importKey(provider_, blob, length, 0, 0, &cryptKey_);
  if (loaded != nullptr) FreeResource(loaded);
  if (!imported) cryptKey_ = 0;
  return imported;
}

// [from, to) lies within the mapped file; it is hashed in pieces of at most
// kAuthViewBytes, each through its own view.
bool Check::HashRange(uint64_t from, uint64_t to) {
  while (from < to) {
    const uint32_t piece = to - from < kAuthViewBytes ? static_cast<uint32_t>(to - from)
                                                      : kAuthViewBytes;
    const uint8_t* bytes = View(from, piece);
    if (bytes == nullptr || !calls_.hashData(hash_, bytes, piece, 0)) return false;
    from += piece;
  }
  DropView();
  return true;
}

bool Check::HashZeros(uint32_t count) {
  const uint32_t size = count < kZeroBufferSize ? count : kZeroBufferSize;
  auto* zeros = static_cast<BYTE*>(VMemAlloc(size, kSource, __LINE__, VMEM_ZERO));
  bool hashed = true;
  while (hashed && count > 0) {
    const uint32_t part = count < size ? count : size;
    hashed = calls_.hashData(hash_, zeros, part, 0) != FALSE;
    count -= part;
  }
  VMemFree(zeros, kSource, __LINE__, 0);
  return hashed;
}

uint32_t Check::Run(bool* passed) {
  *passed = false;
  library_ = loader_.loadLibrary(kCryptoLibrary);
  if (library_ == nullptr || !TakeEntryPoints() || !AcquireContext() || !MapFile()) {
    return VFILE_AUTH_NO_VERDICT;
  }

  const vformat::BlockEntry& block = entry_.block;
  if (!entry_.inBlockTable || (block.flags & vformat::BLOCK_TRANSFORMED) != 0 ||
      block.fileSize <= vformat::kSignatureBytes || block.offset == 0) {
    return VFILE_AUTH_BAD_SIGNATURE;
  }
  const uint64_t archiveStart = entry_.archiveOffset;
  const uint64_t archiveEnd = archiveStart + entry_.archiveSize;
  const uint64_t start = block.offset;
  const uint64_t end = start + block.fileSize;
  if (start < archiveStart || end > archiveEnd || archiveEnd > fileSize_) {
    return VFILE_AUTH_BAD_SIGNATURE;
  }

  const uint8_t* head = View(start + vformat::kSignatureKeyIndex, 4);
  if (head == nullptr) return VFILE_AUTH_NO_VERDICT;
  const uint32_t keyIndex = vformat::Load32(head);
  DropView();
  if (keyIndex >= kKeyRows) return VFILE_AUTH_UNKNOWN_KEY;
  const KeyRow& row = kKeyTable[keyIndex];
  if (!ImportKey(row)) return VFILE_AUTH_NO_VERDICT;

  if (!calls_.createHash(provider_, CALG_MD5, 0, 0, &hash_)) {
    hash_ = 0;
    return VFILE_AUTH_NO_VERDICT;
  }
  if (!HashRange(archiveStart, start) || !HashZeros(block.fileSize) ||
      !HashRange(end, archiveEnd)) {
    return VFILE_AUTH_NO_VERDICT;
  }
  // A signature is as long as its key's modulus. The entry's size is the
  // archive's to say: one longer than any key's cannot verify, and is not
  // mapped.
  const uint32_t signatureBytes = block.fileSize - vformat::kSignatureBytes;
  if (signatureBytes > kLongestSignature) return VFILE_AUTH_BAD_SIGNATURE;
  const uint8_t* signature = View(start + vformat::kSignatureBytes, signatureBytes);
  if (signature == nullptr) return VFILE_AUTH_NO_VERDICT;
  if (!calls_.verifySignature(hash_, signature, signatureBytes, cryptKey_, nullptr, 0)) {
    return VFILE_AUTH_BAD_SIGNATURE;
  }
  *passed = true;
  return row.resultCode;
}

void Check::CleanUp() {
  if (hash_ != 0) calls_.destroyHash(hash_);
  if (cryptKey_ != 0) calls_.destroyKey(cryptKey_);
  DropView();
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (provider_ != 0) {
    calls_.releaseContext(provider_, 0);
    HCRYPTPROV deleted = 0;
    calls_.acquireContext(&deleted, kContainer, kProvider, kProviderType, CRYPT_DELETEKEYSET);
  }
  if (library_ != nullptr) loader_.freeLibrary(library_);
  hash_ = cryptKey_ = provider_ = 0;
  view_ = nullptr;
  mapping_ = nullptr;
  library_ = nullptr;
}

}  // namespace

const CryptoLoader& SystemLoader() {
  static const CryptoLoader loader{LoadLibraryA, GetProcAddress, FreeLibrary};
  return loader;
}

const FileViewCalls& SystemViews() {
  static const FileViewCalls views{MapViewOfFile, UnmapViewOfFile};
  return views;
}

BOOL AuthenticateArchive(HANDLE handle, uint32_t* result, const CryptoLoader& loader,
                         const SignatureKey& key, const FileViewCalls& views) {
  if (result != nullptr) *result = VFILE_AUTH_NO_VERDICT;
  // Under the lock: the entry, and a reference that keeps the record and its
  // file open while the check runs without the lock.
  EnterCriticalSection(&gArchiveLock);
  ARCHIVEREC* archive = ArchiveFromHandle(handle);
  if (archive == nullptr) {
    LeaveCriticalSection(&gArchiveLock);
    return FALSE;  // ERROR_INVALID_HANDLE
  }
  const uint32_t slot = FindHashEntry(archive, vformat::kSignatureFile);
  if (slot == kNoSlot) {
    LeaveCriticalSection(&gArchiveLock);
    if (result != nullptr) *result = VFILE_AUTH_NO_SIGNATURE;
    VErrSetLastError(ERROR_NOT_AUTHENTICATED);
    return FALSE;
  }
  Entry entry{};
  entry.file = archive->handle;
  entry.archiveOffset = archive->archiveOffset;
  entry.archiveSize = archive->header->archiveSize;
  const uint32_t blockIndex = archive->hashTable[slot].blockIndex;
  entry.inBlockTable = blockIndex < archive->header->blockTableCount;
  if (entry.inBlockTable) entry.block = archive->blockTable[blockIndex];
  ++archive->refCount;
  LeaveCriticalSection(&gArchiveLock);

  bool passed = false;
  uint32_t code = VFILE_AUTH_NO_VERDICT;
  {
    Check check(loader, views, key, entry);
    code = check.Run(&passed);
  }  // the clean-up, in its order

  EnterCriticalSection(&gArchiveLock);
  ReleaseArchive(archive);
  LeaveCriticalSection(&gArchiveLock);
  if (result != nullptr) *result = code;
  if (!passed) VErrSetLastError(ERROR_NOT_AUTHENTICATED);
  return passed ? TRUE : FALSE;
}

BOOL VFileAuthenticateArchive(HANDLE archive, uint32_t* result) {
  return AuthenticateArchive(archive, result, SystemLoader(), ResourceKey());
}
