// The result codes of the signature check, in-process with the 512-bit test
// key as this program's key resource, and the check's loader calls replaced
// by recording ones that can also hide the library or an entry point. Every
// check must leave the last error 1244 when it fails, no key container
// behind, and the library freed as often as it was loaded.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "auth_support.h"
#include "file/authenticate.h"
#include "file/crypt.h"
#include "signed_fixture.h"

namespace {

using vfixture::Tables;

// What the recording loader saw, and what it hides.
struct Recorder {
  bool libraryMissing = false;
  std::string missingEntry;
  int loads = 0;  // successful ones
  int frees = 0;
  int imports = 0;
  std::vector<DWORD> hashed;  // the length of each CryptHashData
  decltype(&CryptHashData) hashData = nullptr;
  decltype(&CryptImportKey) importKey = nullptr;
};
Recorder* gRecorder = nullptr;

template <typename Function>
Function As(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
}
template <typename Function>
FARPROC AsProc(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

BOOL WINAPI RecordHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  gRecorder->hashed.push_back(length);
  return gRecorder->hashData(hash, data, length, flags);
}

BOOL WINAPI RecordImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length,
                            HCRYPTKEY importKey, DWORD flags, HCRYPTKEY* key) {
  ++gRecorder->imports;
  return gRecorder->importKey(provider, data, length, importKey, flags, key);
}

HMODULE WINAPI RecordLoad(LPCSTR name) {
  if (gRecorder->libraryMissing) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = LoadLibraryA(name);
  if (module != nullptr) ++gRecorder->loads;
  return module;
}

FARPROC WINAPI RecordFind(HMODULE module, LPCSTR name) {
  if (gRecorder->missingEntry == name) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const FARPROC found = GetProcAddress(module, name);
  if (found == nullptr) return nullptr;
  if (strcmp(name, "CryptHashData") == 0) {
    gRecorder->hashData = As<decltype(&CryptHashData)>(found);
    return AsProc(&RecordHashData);
  }
  if (strcmp(name, "CryptImportKey") == 0) {
    gRecorder->importKey = As<decltype(&CryptImportKey)>(found);
    return AsProc(&RecordImportKey);
  }
  return found;
}

BOOL WINAPI RecordFree(HMODULE module) {
  ++gRecorder->frees;
  return FreeLibrary(module);
}

const CryptoLoader kRecordingLoader{RecordLoad, RecordFind, RecordFree};

const char* const kEntryPoints[] = {"CryptAcquireContextA", "CryptCreateHash",
                                    "CryptDestroyHash",     "CryptDestroyKey",
                                    "CryptHashData",        "CryptImportKey",
                                    "CryptReleaseContext",  "CryptVerifySignatureA"};

class AuthCodes : public vfixture::ArchiveTest {
 protected:
  void SetUp() override { gRecorder = &recorder_; }
  void TearDown() override {
    gRecorder = nullptr;
    ArchiveTest::TearDown();
  }

  // The code of a check of the archive in `path` (the library's form), and
  // what every check must leave behind.
  uint32_t Check(const std::string& path, const SignatureKey& key = ResourceKey()) {
    HANDLE archive = Open(path);
    if (archive == nullptr) return 99;
    uint32_t code = 99;
    const BOOL passed = AuthenticateArchive(archive, &code, kRecordingLoader, key);
    const DWORD error = GetLastError();
    VFileCloseArchive(archive);
    EXPECT_EQ(passed != FALSE, code == VFILE_AUTH_VALID) << path;
    if (!passed) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_AUTHENTICATED)) << path;
    }
    EXPECT_FALSE(vauth::ContainerExists()) << path;
    EXPECT_EQ(recorder_.loads, recorder_.frees) << path;
    return code;
  }

  // A copy of a fixture made at build time, in the test's folder.
  std::string Fixture(const std::string& name) {
    return Put(name, vfixture::Load(vauth::FixturePath(name)));
  }

  Recorder recorder_;
};

// ---- Archives with a damaged or odd signature entry ---------------------------

// An archive of two files and a "(signature)" entry of `entrySize` zero
// bytes (none for 0), at 1024 behind other bytes, with a trailer.
std::vector<uint8_t> WithEntry(uint32_t entrySize, bool asOrdinaryFile = false) {
  vwriter::WriterOptions options;
  options.prefix.assign(1000, 'P');
  options.trailingBytes = 24;
  std::vector<vwriter::ArchiveFile> files = {vfixture::File("one.txt", "the first file"),
                                             vfixture::File("two.bin", std::string(5000, 't'))};
  if (asOrdinaryFile) {
    files.push_back(vfixture::File(vformat::kSignatureFile, std::string(entrySize, '\0')));
  } else {
    options.signatureSize = entrySize;
  }
  return vfixture::Build(files, options);
}

constexpr size_t kStart = 1024;

// The slot of the signature entry in the decoded tables.
uint32_t SignatureSlot(const Tables& tables) {
  const uint32_t a = HashName(vformat::kSignatureFile, vcrypt::kHashTypeA);
  const uint32_t b = HashName(vformat::kSignatureFile, vcrypt::kHashTypeB);
  for (uint32_t slot = 0; slot < tables.hashes.size(); ++slot) {
    if (tables.hashes[slot].nameHashA == a && tables.hashes[slot].nameHashB == b) return slot;
  }
  ADD_FAILURE() << "no signature entry";
  return 0;
}

// Changes the signature entry's block (offsets count from the archive's start).
template <typename Change>
std::vector<uint8_t> WithBlock(std::vector<uint8_t> host, Change change) {
  Tables tables = vfixture::GetTables(host, kStart);
  change(tables.blocks[tables.hashes[SignatureSlot(tables)].blockIndex]);
  vfixture::PutTables(host, kStart, tables);
  return host;
}

std::vector<uint8_t> WithKeyIndex(std::vector<uint8_t> host, uint32_t keyIndex) {
  const Tables tables = vfixture::GetTables(host, kStart);
  const vformat::BlockEntry& block = tables.blocks[tables.hashes[SignatureSlot(tables)].blockIndex];
  vformat::Store32(&host[kStart + block.offset + vformat::kSignatureKeyIndex], keyIndex);
  return host;
}

TEST_F(AuthCodes, EntryChecksGiveTheirCodes) {
  const uint32_t archiveSize = vformat::DecodeHeader(&WithEntry(72)[kStart]).archiveSize;
  const struct {
    const char* label;
    std::vector<uint8_t> host;
    uint32_t code;
    bool verified;  // the key was imported and the archive hashed
  } cases[] = {
      {"an entry of 8 bytes", WithEntry(8, true), VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry of 9 bytes, whose signature is wrong", WithEntry(9), VFILE_AUTH_BAD_SIGNATURE,
       true},
      {"an entry of zeros", WithEntry(72), VFILE_AUTH_BAD_SIGNATURE, true},
      {"an imploded entry",
       WithBlock(WithEntry(72), [](auto& b) { b.flags |= vformat::BLOCK_IMPLODE; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"a compressed entry",
       WithBlock(WithEntry(72), [](auto& b) { b.flags |= vformat::BLOCK_COMPRESS; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry of an unknown method",
       WithBlock(WithEntry(72), [](auto& b) { b.flags |= 0x4000u; }), VFILE_AUTH_BAD_SIGNATURE,
       false},
      {"an enciphered entry",
       WithBlock(WithEntry(72), [](auto& b) { b.flags |= vformat::BLOCK_ENCRYPTED; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry at data offset 0", WithBlock(WithEntry(72), [](auto& b) { b.offset = 0; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry running past the archive's end",
       WithBlock(WithEntry(72), [&](auto& b) { b.fileSize = archiveSize - b.offset + 1; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry running past the file's end",
       WithBlock(WithEntry(72), [](auto& b) { b.fileSize = 0x10000000u; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry whose end wraps around 4 GiB",
       WithBlock(WithEntry(72), [](auto& b) { b.fileSize = 0u - b.offset - kStart + 16; }),
       VFILE_AUTH_BAD_SIGNATURE, false},
      {"an entry before the archive's start (its offset wraps)",
       WithBlock(WithEntry(72), [](auto& b) { b.offset = 0u - 512; }), VFILE_AUTH_BAD_SIGNATURE,
       false},
      {"a key index of 1", WithKeyIndex(WithEntry(72), 1), VFILE_AUTH_UNKNOWN_KEY, false},
      {"a key index of 0xFFFFFFFF", WithKeyIndex(WithEntry(72), 0xFFFFFFFFu),
       VFILE_AUTH_UNKNOWN_KEY, false},
  };
  for (const auto& each : cases) {
    recorder_ = Recorder();
    EXPECT_EQ(Check(Put("entry.bin", each.host)), each.code) << each.label;
    EXPECT_EQ(recorder_.loads, 1) << each.label;
    EXPECT_EQ(recorder_.imports, each.verified ? 1 : 0) << each.label;
    EXPECT_EQ(!recorder_.hashed.empty(), each.verified) << each.label;
  }
}

TEST_F(AuthCodes, NoEntryGivesOneBeforeAnythingIsLoaded) {
  EXPECT_EQ(Check(Put("unsigned.bin", WithEntry(0))), VFILE_AUTH_NO_SIGNATURE);
  EXPECT_EQ(recorder_.loads, 0);
  // Even without the library.
  recorder_.libraryMissing = true;
  EXPECT_EQ(Check(Put("unsigned.bin", WithEntry(0))), VFILE_AUTH_NO_SIGNATURE);
}

TEST_F(AuthCodes, AnEntryWhoseBlockIndexNamesNoBlockIsUnusable) {
  std::vector<uint8_t> host = WithEntry(72);
  Tables tables = vfixture::GetTables(host, kStart);
  tables.hashes[SignatureSlot(tables)].blockIndex = 1000;
  vfixture::PutTables(host, kStart, tables);
  EXPECT_EQ(Check(Put("index.bin", host)), VFILE_AUTH_BAD_SIGNATURE);
}

// The digest: the bytes before the entry, its size in zeros, the bytes after
// it up to the archive's end, and nothing of the host file around it.
TEST_F(AuthCodes, ValidSignaturesAndWhatTheirDigestCovers) {
  const struct {
    const char* fixture;
    bool entryLast;
  } fixtures[] = {{"created_test512.vlm", false}, {"appended_test512.exe", true}};
  for (const auto& fixture : fixtures) {
    recorder_ = Recorder();
    const std::string path = Fixture(fixture.fixture);
    const vauth::SignedLayout layout = vauth::LayoutOf(path);
    EXPECT_EQ(Check(path), VFILE_AUTH_VALID) << fixture.fixture;
    std::vector<DWORD> expected = {layout.entry - layout.archiveStart, layout.entrySize};
    if (!fixture.entryLast) expected.push_back(layout.archiveEnd - layout.entry - layout.entrySize);
    EXPECT_EQ(recorder_.hashed, expected) << fixture.fixture;
  }
}

TEST_F(AuthCodes, MissingServicesGiveNoVerdict) {
  const std::string path = Fixture("created_test512.vlm");
  recorder_.libraryMissing = true;
  EXPECT_EQ(Check(path), VFILE_AUTH_NO_VERDICT);
  for (const char* entry : kEntryPoints) {
    recorder_ = Recorder();
    recorder_.missingEntry = entry;
    EXPECT_EQ(Check(path), VFILE_AUTH_NO_VERDICT) << entry;
    EXPECT_EQ(recorder_.loads, 1) << entry;
    EXPECT_TRUE(recorder_.hashed.empty()) << entry;
  }
}

TEST_F(AuthCodes, AProgramWithoutTheKeyGivesNoVerdict) {
  const std::string path = Fixture("created_test512.vlm");
  EXPECT_EQ(vtest::RunChild(vtest::SiblingProgram("auth_check_keyless"), {path}).exitCode,
            static_cast<int>(VFILE_AUTH_NO_VERDICT));
}

// The key a tool gives: verification with it, and a blob that does not import.
TEST_F(AuthCodes, AGivenKeyTakesThePlaceOfTheResource) {
  const std::string path = Fixture("created_test2048.vlm");
  const std::vector<uint8_t> right = vfixture::Load(vauth::KeyPath("test2048.pub"));
  const std::vector<uint8_t> wrong = vfixture::Load(vauth::KeyPath("test512.pub"));
  std::vector<uint8_t> broken = right;
  broken.pop_back();
  const struct {
    const char* label;
    const std::vector<uint8_t>& blob;
    uint32_t code;
  } keys[] = {{"its own key", right, VFILE_AUTH_VALID},
              {"another key", wrong, VFILE_AUTH_BAD_SIGNATURE},
              {"a blob one byte short", broken, VFILE_AUTH_NO_VERDICT}};
  for (const auto& key : keys) {
    EXPECT_EQ(Check(path, SignatureKey{key.blob.data(), static_cast<DWORD>(key.blob.size())}),
              key.code)
        << key.label;
  }
}

TEST_F(AuthCodes, ABadHandleFailsWithSixAndNoVerdict) {
  uint32_t code = 99;
  EXPECT_FALSE(VFileAuthenticateArchive(nullptr, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(code, VFILE_AUTH_NO_VERDICT);
  // The code is optional.
  const std::string path = Fixture("created_test512.vlm");
  HANDLE archive = Open(path);
  EXPECT_TRUE(VFileAuthenticateArchive(archive, nullptr));
  VFileCloseArchive(archive);
}

}  // namespace
