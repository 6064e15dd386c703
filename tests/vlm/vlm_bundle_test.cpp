// vlm bundle: the runner, padding to 512 bytes, the archive; the patch opens
// as an archive at the padded offset; runners that already carry an archive
// and inputs that are no archive are refused and leave the output alone.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "file/format.h"
#include "test_support.h"
#include "vapi.h"
#include "vlm_run.h"

namespace {

namespace fs = vlmtest::fs;
using vlmtest::Read;
using vlmtest::Vlm;
using vlmtest::Write;

// Each test gets a fresh folder with a one-file archive in it. The archive's bytes are kept in
// archive_, so a test can compare them with what bundling wrote.
class VlmBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(root() / "Prepatch.lst", "execute setup.exe\r\n");
    const auto created = Vlm({"create", At("patch.vlm"), At("Prepatch.lst")});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // archive.
    ASSERT_EQ(created.exitCode, 0) << created.output;
    archive_ = Read(root() / "patch.vlm");
  }
  fs::path root() const { return fs::path(folder_.path()); }
  std::string At(const std::string& name) const { return (root() / name).string(); }

  // The list read back from the patch's archive, or "" when it does not open.
  std::string ListIn(const std::string& patch) {
    std::string name = patch;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    HANDLE archive = nullptr;
    if (!VFileOpenArchive(name.c_str(), 0, 0, &archive)) return "";
    HANDLE file = nullptr;
    std::string text;
    if (VFileOpenFile(archive, "Prepatch.lst", 0, &file)) {
      text.resize(VFileGetFileSize(file, nullptr));
      // The text was already resized to the file's length, so a failed read has to clear it or the
      // caller would get a string of zero bytes.
      if (!VFileReadFile(file, &text[0], static_cast<uint32_t>(text.size()), nullptr, nullptr)) text.clear();
      VFileCloseFile(file);
    }
    VFileCloseArchive(archive);
    return text;
  }

  vtest::TempDir folder_;
  std::string archive_;
};

TEST_F(VlmBundle, TheArchiveFollowsTheRunnerAtTheNextMultipleOf512) {
  // The sizes lie on both sides of the boundary: 1 and 511 are padded to 512, 512 and 4096 need no
  // padding, and 1000 goes to 1024.
  for (size_t runnerSize : {1u, 511u, 512u, 1000u, 4096u}) {
    const std::string runner(runnerSize, 'R');
    Write(root() / "runner", runner);
    fs::permissions(root() / "runner", fs::perms::owner_all);
    const auto bundled = Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", At("patch")});
    ASSERT_EQ(bundled.exitCode, 0) << runnerSize << ": " << bundled.output;
    // Rounds up to a multiple of 512: for 1000, 1511 / 512 is 2, so the archive starts at 1024
    // after 24 zero bytes.
    const size_t start = (runnerSize + 511) / 512 * 512;
    // Comparing the whole file also shows that the padding is zeros, that the archive is unchanged
    // and that nothing follows it.
    EXPECT_EQ(runner + std::string(start - runnerSize, '\0') + archive_, Read(root() / "patch"))
        << runnerSize;
    EXPECT_EQ("execute setup.exe\r\n", ListIn(At("patch"))) << runnerSize;
    // The output must take over the runner's permissions, execution by its owner included, or the
    // patch could not be started natively.
    EXPECT_EQ(fs::perms::owner_all, fs::status(root() / "patch").permissions() & fs::perms::all);
  }
}

// The peak resident memory of the largest child this process has waited
// for, in bytes.
uint64_t LargestChildPeak() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Whether the file at `path` holds `parts` one after the other and nothing
// more, compared a piece at a time.
bool HoldsInOrder(const fs::path& path, const std::vector<std::pair<fs::path, uint64_t>>& parts) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> want(1 << 20), got(1 << 20);
  for (const auto& [part, padTo] : parts) {
    std::ifstream from(part, std::ios::binary);
    uint64_t size = 0;
    while (from.read(want.data(), static_cast<std::streamsize>(want.size())) || from.gcount() > 0) {
      const size_t count = static_cast<size_t>(from.gcount());
      if (!in.read(got.data(), static_cast<std::streamsize>(count)) ||
          !std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(count), got.begin())) {
        return false;
      }
      size += count;
    }
    for (; size % padTo != 0; ++size) {
      if (in.get() != 0) return false;
    }
  }
  return in.peek() == std::ifstream::traits_type::eof();
}

// Runner and archive pass through pieces of a bounded buffer: a runner of
// several pieces and an archive of 200 MB (a small archive whose size
// reaches over a sparse gap after its tables) make the patch of their bytes,
// and vlm holds no more memory for it than for a small bundle.
TEST_F(VlmBundle, LargeInputsAreStreamedWithBoundedMemory) {
  std::string runner(2500000, '\0');
  std::mt19937 random(7);
  for (char& c : runner) c = static_cast<char>('A' + random() % 26);
  Write(root() / "runner", runner);
  ASSERT_EQ(0, Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", At("small")}).exitCode);
  const uint64_t smallPeak = LargestChildPeak();

  constexpr uint32_t kLargeSize = 200u << 20;
  std::string large = archive_;
  vformat::Store32(reinterpret_cast<uint8_t*>(&large[vformat::kHeaderArchiveSize]), kLargeSize);
  Write(root() / "large.vlm", large);
  fs::resize_file(root() / "large.vlm", kLargeSize);
  const auto bundled = Vlm({"bundle", At("runner"), At("large.vlm"), "-o", At("large")});
  ASSERT_EQ(0, bundled.exitCode) << bundled.output;
  EXPECT_LE(LargestChildPeak(), smallPeak + (64u << 20));
  EXPECT_TRUE(HoldsInOrder(root() / "large", {{root() / "runner", 512}, {root() / "large.vlm", 1}}));
  EXPECT_EQ("execute setup.exe\r\n", ListIn(At("large")));
}

// The digest counts from the archive's first byte: bundling keeps the
// signature valid.
TEST_F(VlmBundle, ASignedArchiveStaysSignedBehindTheRunner) {
  ASSERT_EQ(0, Vlm({"keygen", "--bits", "512", "-o", At("key")}).exitCode);
  ASSERT_EQ(0, Vlm({"create", At("signed.vlm"), At("Prepatch.lst"), "--sign", At("key.key")}).exitCode);
  // 1500 is no multiple of 512, so the archive lands at 1536, behind 36 bytes of padding, and the
  // signature is checked at an offset other than 0.
  Write(root() / "runner", std::string(1500, 'R'));
  ASSERT_EQ(0, Vlm({"bundle", At("runner"), At("signed.vlm"), "-o", At("patch")}).exitCode);
  const auto verified = Vlm({"verify", At("patch"), "--pub", At("key.pub")});
  EXPECT_EQ(0, verified.exitCode) << verified.output;
}

TEST_F(VlmBundle, RefusalsLeaveTheOutputAsItWas) {
  Write(root() / "runner", std::string(700, 'R'));
  ASSERT_EQ(0, Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", At("once")}).exitCode);
  Write(root() / "output", "kept");
  Write(root() / "not-archive", std::string(2000, 'x'));
  // Sectors the runner cannot be relied on to reserve (vlm create refuses
  // to make them; the writer itself can).
  vwriter::WriterOptions big;
  big.sectorShift = vwriter::kRunnerSectorShiftLimit + 1;
  std::string error;
  ASSERT_TRUE(vwriter::WriteArchiveFile(At("big.vlm"), {{"Prepatch.lst", {'x'}, {}}}, big, error))
      << error;
  const std::string bigSays = At("big.vlm") + ": the archive's sector shift 16 makes sectors of 32 MiB";
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{At("once"), At("patch.vlm")}, "already carries an archive"},
      {{At("runner"), At("once")}, "not a whole archive"},
      {{At("runner"), At("not-archive")}, "not a whole archive"},
      {{At("runner"), At("missing.vlm")}, "cannot be read"},
      {{At("missing"), At("patch.vlm")}, "cannot be read"},
      {{At("runner"), At("big.vlm")}, bigSays.c_str()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"bundle"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"-o", At("output")});
    const auto result = Vlm(arguments);
    EXPECT_EQ(1, result.exitCode) << c.message;
    EXPECT_NE(std::string::npos, result.output.find(c.message)) << result.output;
    EXPECT_EQ("kept", Read(root() / "output")) << c.message;
  }
  const auto usage = Vlm({"bundle", At("runner"), At("patch.vlm")});
  EXPECT_EQ(2, usage.exitCode) << usage.output;
}

// vlm patch and vlm bundle never write over one of their inputs nor into
// the release folders; a keyless runner is named for what it does. The
// runners here are stand-ins: bytes with or without the key's public blob.
TEST_F(VlmBundle, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(0, Vlm({"keygen", "--bits", "512", "-o", At("key")}).exitCode);
  Write(root() / "old" / "a.txt", "1");
  Write(root() / "new" / "a.txt", "2");
  Write(root() / "old" / "sub" / "b.txt", "3");
  Write(root() / "new" / "sub" / "b.txt", "4");
  fs::create_directory_symlink(root() / "new", root() / "link");
  Write(root() / "runner", std::string(600, 'R') + Read(root() / "key.pub"));
  Write(root() / "keyless", std::string(600, 'R'));
  const auto patch = [&](const std::string& runner, const std::string& output) {
    return Vlm({"patch", At("old"), At("new"), "--runner", At(runner), "--sign", At("key.key"),
                "-o", output});
  };
  const auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        files.emplace_back(entry.path().string(), Read(entry.path()));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const struct {
    std::string output;
    std::string says;
  } cases[] = {
      {At("runner"), " is " + At("runner") + ", an input"},
      {At("key.key"), " is " + At("key.key") + ", an input"},
      {At("new/a.txt"), " lies inside " + At("new") + ", an input folder"},
      {At("new/sub/b.txt"), " lies inside " + At("new")},
      {At("old/missing/patch"), " lies inside " + At("old")},
      {At("link/patch"), " lies inside " + At("new")},
      {At("./new/../runner"), ", an input"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    const auto refused = patch("runner", c.output);
    EXPECT_EQ(1, refused.exitCode) << c.output << "\n" << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find(c.says)) << refused.output;
    EXPECT_TRUE(snapshot() == before) << c.output;
  }
  for (const std::string& output : {At("runner"), At("patch.vlm")}) {
    const auto refused = Vlm({"bundle", At("runner"), At("patch.vlm"), "-o", output});
    EXPECT_EQ(1, refused.exitCode) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find(", an input")) << refused.output;
    EXPECT_TRUE(snapshot() == before) << output;
  }

  const auto keyless = patch("keyless", At("patch"));
  EXPECT_EQ(1, keyless.exitCode);
  EXPECT_NE(std::string::npos,
            keyless.output.find(At("keyless") + ": the runner carries no public key: it will "
                                                 "accept any signed archive, whoever signed it"))
      << keyless.output;
  EXPECT_EQ(std::string::npos, keyless.output.find("Archive is corrupt")) << keyless.output;
  EXPECT_TRUE(snapshot() == before);

  // A key its group may read is warned about, once, though vlm create
  // reads it again.
  fs::permissions(At("key.key"), fs::perms::group_read, fs::perm_options::add);
  const auto made = patch("runner", At("patch"));
  ASSERT_EQ(0, made.exitCode) << made.output;
  const std::string warning = "vlm: warning: the private key " + At("key.key") +
                              " is open to others than its owner (mode 640): chmod 600 " +
                              At("key.key") + "\n";
  const size_t warned = made.output.find(warning);
  EXPECT_NE(std::string::npos, warned) << made.output;
  EXPECT_EQ(std::string::npos, made.output.find(warning, warned + 1)) << made.output;
  EXPECT_EQ(0, Vlm({"verify", At("patch"), "--pub", At("key.pub")}).exitCode);
}

}  // namespace
