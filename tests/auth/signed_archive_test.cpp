// Archives signed by vlm (create --sign, and sign on an archive appended to
// a program), checked by programs built with the matching key: natively
// through our CryptoAPI layer, under Wine through the system's provider.
// Each case changes one place of a copy of the archive and checks it in a
// child program that carries the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signed_fixture.h"

namespace {

using vauth::SignedLayout;

// What a check must give: a code, or any failure (a changed table may hide
// the entry or shift it; it must never verify).
constexpr int kAnyFailure = -1;
constexpr int kDidNotOpen = 100;

struct Place {
  const char* label;
  // The host-file offset of the first byte to change, and how many bytes.
  uint64_t (*at)(const SignedLayout&);
  uint32_t count;
  int expected;
  bool hostFileOnly;  // only where the archive has bytes around it
};

const Place kPlaces[] = {
    {"nothing changed", nullptr, 0, VFILE_AUTH_VALID, false},
    {"header byte 12, which no reader reads",
     [](const SignedLayout& l) -> uint64_t { return l.archiveStart + 12u; }, 1,
     VFILE_AUTH_BAD_SIGNATURE, false},
    {"the first byte of file data",
     [](const SignedLayout& l) -> uint64_t { return l.archiveStart + 32u; }, 1,
     VFILE_AUTH_BAD_SIGNATURE, false},
    {"the last byte before the entry",
     [](const SignedLayout& l) -> uint64_t { return l.entry - 1u; }, 1, VFILE_AUTH_BAD_SIGNATURE,
     false},
    {"the hash table's first byte",
     [](const SignedLayout& l) -> uint64_t { return l.hashTable; }, 1, kAnyFailure, false},
    {"the block table's first byte",
     [](const SignedLayout& l) -> uint64_t { return l.blockTable; }, 1, kAnyFailure, false},
    {"the archive's last byte",
     [](const SignedLayout& l) -> uint64_t { return l.archiveEnd - 1u; }, 1, kAnyFailure, false},
    {"the entry's key index",
     [](const SignedLayout& l) -> uint64_t { return l.entry; }, 1, VFILE_AUTH_UNKNOWN_KEY, false},
    {"bytes 4 to 7 of the entry",
     [](const SignedLayout& l) -> uint64_t { return l.entry + 4u; }, 4, VFILE_AUTH_VALID, false},
    {"the signature's first byte",
     [](const SignedLayout& l) -> uint64_t { return l.entry + 8u; }, 1, VFILE_AUTH_BAD_SIGNATURE,
     false},
    {"a byte amid the signature",
     [](const SignedLayout& l) -> uint64_t { return l.entry + 8u + (l.entrySize - 8u) / 2; }, 1,
     VFILE_AUTH_BAD_SIGNATURE, false},
    {"the signature's last byte",
     [](const SignedLayout& l) -> uint64_t { return l.entry + l.entrySize - 1u; }, 1,
     VFILE_AUTH_BAD_SIGNATURE, false},
    {"the host file's first byte", [](const SignedLayout&) -> uint64_t { return 0; }, 1,
     VFILE_AUTH_VALID, true},
    {"the last byte before the archive",
     [](const SignedLayout& l) -> uint64_t { return l.archiveStart - 1u; }, 1, VFILE_AUTH_VALID,
     true},
    {"the trailer after the archive",
     [](const SignedLayout& l) -> uint64_t { return l.archiveEnd; }, 24, VFILE_AUTH_VALID, true},
};

struct Signed {
  const char* fixture;
  const char* checker;  // the program with the key it was signed with
  uint32_t entrySize;   // 8 and the key's signature length
  bool inHostFile;      // behind a program, with a trailer
};

const Signed kSigned[] = {
    {"created_test512.vlm", "auth_check_test512", 8 + 64, false},
    {"appended_test512.exe", "auth_check_test512", 8 + 64, true},
    {"created_test2048.vlm", "auth_check_test2048", 8 + 256, false},
    {"appended_test2048.exe", "auth_check_test2048", 8 + 256, true},
};

void PrintTo(const Signed& archive, std::ostream* out) { *out << archive.fixture; }

class SignedArchive : public vfixture::ArchiveTest, public ::testing::WithParamInterface<Signed> {
 protected:
  // The child's exit code for a copy of the fixture with `count` bytes from
  // `at` changed.
  int CheckChanged(const std::string& checker, uint64_t at, uint32_t count) {
    std::vector<uint8_t> bytes = vfixture::Load(vauth::FixturePath(GetParam().fixture));
    for (uint64_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] ^= 0x01;
    const std::string path = Put("changed.bin", bytes);
    return vtest::RunChild(vtest::SiblingProgram(checker), {path}).exitCode;
  }
};

TEST_P(SignedArchive, OnlyTheSignatureAndTheArchiveMatter) {
  const Signed& archive = GetParam();
  const SignedLayout layout =
      vauth::LayoutOf(vfixture::WindowsPath(vauth::FixturePath(archive.fixture)));
  ASSERT_EQ(layout.entrySize, archive.entrySize);
  ASSERT_EQ(layout.archiveStart != 0, archive.inHostFile);
  ASSERT_EQ(layout.fileSize - layout.archiveEnd, archive.inHostFile ? 24u : 0u);
  // vlm sign puts a new entry at the archive's end; create --sign before the tables.
  EXPECT_EQ(layout.entry + layout.entrySize == layout.archiveEnd, archive.inHostFile);

  for (const Place& place : kPlaces) {
    if (place.hostFileOnly && !archive.inHostFile) continue;
    const uint64_t at = place.at != nullptr ? place.at(layout) : 0;
    const int code = CheckChanged(archive.checker, at, place.count);
    if (place.expected == kAnyFailure) {
      EXPECT_TRUE(code == VFILE_AUTH_NO_SIGNATURE || code == VFILE_AUTH_BAD_SIGNATURE ||
                  code == VFILE_AUTH_UNKNOWN_KEY || code == kDidNotOpen)
          << place.label << ": " << code;
    } else {
      EXPECT_EQ(code, place.expected) << place.label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByVlm, SignedArchive, ::testing::ValuesIn(kSigned),
                         [](const ::testing::TestParamInfo<Signed>& each) {
                           std::string name = each.param.fixture;
                           return name.substr(0, name.find('.'));
                         });

class CrossedKeys : public vfixture::ArchiveTest {};

TEST_F(CrossedKeys, AnotherKeysProgramRefusesTheSignature) {
  const struct {
    const char* fixture;
    const char* checker;
  } crossed[] = {{"created_test512.vlm", "auth_check_test2048"},
                 {"appended_test2048.exe", "auth_check_test512"}};
  for (const auto& cross : crossed) {
    const std::string path =
        Put("copy.bin", vfixture::Load(vauth::FixturePath(cross.fixture)));
    EXPECT_EQ(vtest::RunChild(vtest::SiblingProgram(cross.checker), {path}).exitCode,
              static_cast<int>(VFILE_AUTH_BAD_SIGNATURE))
        << cross.fixture;
  }
}

}  // namespace
