// The checks of a bundle, made on the runner as it passes in pieces: for
// each runner, the verdict is the same whatever the pieces' sizes, also when
// a header candidate is cut between two pieces or runs into the padding;
// and BundleRunner's patch is the runner, zeros to 512, the archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "bundle.h"
#include "file/format.h"
#include "signed_image.h"

namespace {

std::vector<uint8_t> AnArchive() {
  vwriter::ArchiveFile file;
  file.name = "Prepatch.lst";
  file.data.assign(3000, 'x');
  std::vector<uint8_t> archive;
  std::string error;
  EXPECT_TRUE(vwriter::WriteArchive({file}, {}, archive, error)) << error;
  return archive;
}

// `size` bytes of 'R' with a header's first `headerBytes` bytes at `at`:
// the magic, 32 as its size and `archiveSize`.
std::vector<uint8_t> Runner(size_t size, size_t at = 0, size_t headerBytes = 0,
                            uint32_t archiveSize = 0) {
  std::vector<uint8_t> runner(size, 'R');
  vformat::ArchiveHeader header{};
  header.magic = vformat::kArchiveMagic;
  header.headerSize = vformat::kHeaderSize;
  header.archiveSize = archiveSize;
  uint8_t bytes[vformat::kHeaderSize];
  vformat::EncodeHeader(header, bytes);
  for (size_t i = 0; i < headerBytes; ++i) runner[at + i] = bytes[i];
  return runner;
}

// A Windows program's head in `size` bytes of 'R' (the head's own zeros
// kept); signed, with a certificate table at its end, when asked.
std::vector<uint8_t> ImageRunner(size_t size, bool sign) {
  const vimagetest::ImageHead head{0x80, false, 0, 16, size};
  std::vector<uint8_t> runner = vimagetest::MakeImageHead(head);
  for (size_t i = 512; i < size; ++i) runner[i] = 'R';
  if (sign) vimagetest::SignImage(runner, head, 600);
  return runner;
}

// The verdict of the check with the runner in pieces of `piece` bytes.
std::string Verdict(const std::vector<uint8_t>& runner, const std::vector<uint8_t>& archive,
                    size_t piece) {
  vwriter::BundleCheck check;
  std::string error;
  if (!check.Begin(runner.size(), archive.size(), archive.data(), archive.size(), error)) {
    return error;
  }
  for (size_t at = 0; at < runner.size(); at += piece) {
    check.AddRunner(runner.data() + at, std::min(piece, runner.size() - at));
  }
  return check.End(error) ? "" : error;
}

TEST(BundleCheck, TheVerdictIsTheSameInPiecesOfAnySize) {
  const std::vector<uint8_t> archive = AnArchive();
  const uint32_t size = static_cast<uint32_t>(archive.size());
  const char carries[] = "the runner already carries an archive";
  const char taken[] = "the runner's bytes would be taken for the archive's header";
  const char codeSigned[] =
      "the runner is signed with a code-signing certificate, which the archive behind it would "
      "break: bundle the unsigned runner (osslsigncode remove-signature), then sign the patch";
  // Where a code signer's table would begin in the patch of a runner of
  // 4096 bytes: the patch's end rounded up to 8.
  const uint32_t signedEnd = (4096 + size + 7) / 8 * 8;
  const struct {
    const char* label;
    std::vector<uint8_t> runner;
    std::string verdict;
  } cases[] = {
      {"a plain runner", Runner(5000), ""},
      {"an empty runner", Runner(0), ""},
      {"a runner of one 512", Runner(512), ""},
      {"an archive at 1024 to the runner's end", Runner(4096, 1024, 32, 4096 - 1024), carries},
      {"an archive at 1024 to 24 bytes before the runner's end",
       Runner(4096, 1024, 32, 4096 - 1024 - 24), carries},
      {"a header off the 512 grid", Runner(4096, 1000, 32, 4096 - 1000), ""},
      {"a header the patch's search takes", Runner(4096, 2048, 32, 4096 - 2048 + size), taken},
      {"the same, in the runner's last 12 bytes and the padding",
       Runner(2048 + 12, 2048, 12, 2560 - 2048 + size), taken},
      {"a magic alone before the padding", Runner(2048 + 4, 2048, 4), ""},
      {"a header the search takes once the patch is signed",
       Runner(4096, 2048, 32, signedEnd - 2048 - 5), taken},
      {"the same with a trailer", Runner(4096, 2048, 32, signedEnd - 2048 - 24 - 7), taken},
      {"an archive at 1024 before a code signer's padding", Runner(4096, 1024, 32, 4096 - 1024 - 3),
       carries},
      {"a Windows program", ImageRunner(5000, false), ""},
      {"a Windows program signed with a code-signing certificate", ImageRunner(5000, true),
       codeSigned},
  };
  for (const auto& each : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{511},
                         size_t{512}, size_t{513}, size_t{1} << 20}) {
      EXPECT_EQ(Verdict(each.runner, archive, piece), each.verdict)
          << each.label << ", pieces of " << piece;
    }
  }
}

TEST(BundleCheck, SizesAndTheArchiveAreCheckedFirst) {
  const std::vector<uint8_t> archive = AnArchive();
  vwriter::BundleCheck check;
  std::string error;
  EXPECT_FALSE(check.Begin(0x100000000u - archive.size(), archive.size(), archive.data(),
                           archive.size(), error));
  EXPECT_EQ(error, "the patch would pass 4 GiB");
  EXPECT_TRUE(check.Begin(0xFFFFFE00u - archive.size(), archive.size(), archive.data(),
                          archive.size(), error));
  const std::vector<uint8_t> shorter(archive.begin(), archive.end() - 1);
  for (const std::vector<uint8_t>& bytes : {shorter, std::vector<uint8_t>(31, 0)}) {
    EXPECT_FALSE(check.Begin(100, bytes.size(), bytes.data(), bytes.size(), error));
    EXPECT_EQ(error, "the archive is not a whole archive from its first byte");
  }
  // A runner that ends short of its size.
  ASSERT_TRUE(check.Begin(100, archive.size(), archive.data(), archive.size(), error));
  check.AddRunner(Runner(99).data(), 99);
  EXPECT_FALSE(check.End(error));
  EXPECT_EQ(error, "the runner changed while it was read");
}

TEST(BundleCheck, ThePatchIsTheRunnerThePaddingAndTheArchive) {
  const std::vector<uint8_t> archive = AnArchive();
  for (size_t runnerSize : {0u, 1u, 511u, 512u, 513u}) {
    const std::vector<uint8_t> runner = Runner(runnerSize);
    std::vector<uint8_t> patch, expected = runner;
    std::string error;
    ASSERT_TRUE(vwriter::BundleRunner(runner, archive, patch, error)) << error;
    expected.resize((runnerSize + 511) / 512 * 512, 0);
    expected.insert(expected.end(), archive.begin(), archive.end());
    EXPECT_EQ(patch, expected) << runnerSize;
  }
  std::vector<uint8_t> patch = {1};
  std::string error;
  EXPECT_FALSE(vwriter::BundleRunner(Runner(4096, 0, 32, 4096), archive, patch, error));
  EXPECT_TRUE(patch.empty());
}

}  // namespace
