// Files closed by another thread while the read worker reads for them, with
// "Protect Memory" off and on (under it a freed record's pages are gone, so
// a read of the file record or its read buffer after it went faults): the
// waiting reader's record lives until its bytes are handed out, the other
// file's record goes at once and the archive's cache, which the worker is
// filling, is emptied once the read is done. In a child process that reads
// the options at its first allocation.
#include <gtest/gtest.h>

#include <string>

#include "archive_fixture.h"
#include "sector_packers.h"

namespace {

// Byte i is (i * 7 + seed) mod 251, as the child expects.
std::vector<uint8_t> Pattern(uint32_t seed) {
  std::vector<uint8_t> bytes(1000);
  for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

class ClosedWhileReading : public ::testing::TestWithParam<const char*> {};

TEST_P(ClosedWhileReading, TheReadersRecordLivesUntilItsBytesAreHandedOut) {
  vtest::CdRomDir cd;
  ASSERT_TRUE(cd.available()) << "no CD-ROM drive (the Wine prefix of scripts/test has one)";
  vtest::TempDir folder;
  const vtest::Environment environment = {{"VELLUM_REGISTRY", folder.File("settings.sqlite")}};
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  vwriter::ArchiveFile text{"text.txt", Pattern(1), {}};
  text.options.packer = &implode;
  text.options.encrypt = true;
  vwriter::ArchiveFile other{"other.txt", Pattern(2), {}};
  other.options.packer = &implode;
  vfixture::Save(cd.File("a.vlm"), vfixture::Build({text, other}));

  const std::string protect = GetParam();
  const vtest::ChildResult written =
      vtest::RunChild(vtest::SiblingProgram("handle_child"), {"options", protect}, environment);
  ASSERT_EQ(0, written.exitCode) << written.output;
  const vtest::ChildResult child = vtest::RunChild(
      vtest::SiblingProgram("read_worker_child"), {"close", vfixture::WindowsPath(cd.File("a.vlm"))},
      environment);
  const vtest::ChildResult reset =
      vtest::RunChild(vtest::SiblingProgram("handle_child"), {"options", "0"}, environment);
  EXPECT_EQ(0, reset.exitCode) << reset.output;

  EXPECT_EQ(0, child.exitCode) << child.output;
  for (const char* line : {"worker started: yes\n", "bytes: ok\n", "cache emptied: yes\n",
                           "reopened: ok\n", "worker ended: yes\n"}) {
    EXPECT_NE(std::string::npos, child.output.find(line)) << line << child.output;
  }
}

INSTANTIATE_TEST_SUITE_P(ProtectMemory, ClosedWhileReading, ::testing::Values("0", "1"));

}  // namespace
