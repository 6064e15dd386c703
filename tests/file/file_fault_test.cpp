// The archive module when the host file fails it, through a fault plan:
// an open whose host open, seek or header read fails or comes short leaves
// nothing behind and says why; every read of a table or a sector that fails
// or comes short ends the process through the fatal report with the
// system's code and the file's path (in child processes).
#include "archive_fixture.h"
#include "fault_injection.h"
#include "sector_packers.h"

namespace {

using namespace vfixture;
using vtest::FaultCall;

class ArchiveOpenFaults : public ArchiveTest {};

TEST_F(ArchiveOpenFaults, AFailedOrShortHostCallLeavesNothingOpen) {
  vwriter::WriterOptions behind;
  behind.prefix.assign(1024, 'M');
  const std::vector<uint8_t> atStart = Build({File("x.txt", "x")});
  const std::vector<uint8_t> atOffset = Build({File("x.txt", "x")}, behind);
  const struct {
    const char* label;
    const std::vector<uint8_t>& host;
    const char* rule;
    uint32_t code;
  } cases[] = {
      // The system's error of the open stands.
      {"the host open fails", atStart, "fail:CreateFileA:1:32", ERROR_SHARING_VIOLATION},
      {"the host open is refused", atStart, "fail:CreateFileA:1:5", ERROR_ACCESS_DENIED},
      // A header search that cannot read a candidate finds no archive.
      {"the first seek fails", atStart, "fail:SetFilePointer:1:31", VELLUM_ERROR_NOT_ARCHIVE},
      {"the header read fails", atStart, "fail:ReadFile:1:31", VELLUM_ERROR_NOT_ARCHIVE},
      {"the header read comes short", atStart, "short:ReadFile:1:31", VELLUM_ERROR_NOT_ARCHIVE},
      {"a later candidate's read fails", atOffset, "fail:ReadFile:2:23", VELLUM_ERROR_NOT_ARCHIVE},
      {"a later candidate's seek fails", atOffset, "fail:SetFilePointer:3:31",
       VELLUM_ERROR_NOT_ARCHIVE},
  };
  for (const auto& c : cases) {
    const std::string path = Put("a.vlm", c.host);
    HANDLE archive = reinterpret_cast<HANDLE>(1);
    {
      vtest::FaultPlan plan;
      ASSERT_TRUE(plan.Add(c.rule)) << c.rule;
      EXPECT_FALSE(VFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.label;
      EXPECT_EQ(c.code, GetLastError()) << c.label;
      EXPECT_EQ(1u, plan.Injected()) << c.label;
    }
    EXPECT_EQ(nullptr, archive) << c.label;
    EXPECT_EQ(0u, ArchiveCount()) << c.label;
    // A handle left open (without delete sharing) would keep the file.
    EXPECT_TRUE(DeleteFileA(path.c_str())) << c.label << ": host file still open";
  }
  // Nothing the failures left behind stands in the way of a good open.
  HANDLE archive = Open(Put("a.vlm", atOffset));
  ASSERT_NE(nullptr, archive);
  EXPECT_TRUE(VFileCloseArchive(archive));
}

// Runs file_fault_child; the fatal report's answer is OK (natively; under
// Wine the box cannot appear, which ends the process all the same).
vtest::ChildResult RunFaultChild(const std::vector<std::string>& arguments) {
  return vtest::RunChild(vtest::SiblingProgram("file_fault_child"), arguments,
                         {{"VELLUM_MESSAGEBOX_ANSWER", "ok"}});
}

// The process ended through the fatal report naming `path` with `code`.
void ExpectFatalReport(const vtest::ChildResult& child, const std::string& path, uint32_t code,
                       const std::string& label) {
  ASSERT_TRUE(child.started) << label;
  EXPECT_EQ(1, child.exitCode) << label << ":\n" << child.output;
  EXPECT_EQ(std::string::npos, child.output.find("returned")) << label << ":\n" << child.output;
  const std::string trace = path + " : error " + std::to_string(code) + ": ";
  EXPECT_NE(std::string::npos, child.output.find(trace)) << label << ": no \"" << trace
                                                         << "\" in:\n" << child.output;
}

TEST_F(ArchiveOpenFaults, ATableReadThatFailsOrComesShortEndsTheProcess) {
  const std::string path = Put("a.vlm", Build({File("x.txt", "x"), File("y.txt", "y")}));
  // The header search reads once; then the hash table, then the block table.
  const struct {
    const char* label;
    const char* rule;
    uint32_t code;
  } cases[] = {
      {"the hash table's read fails", "fail:ReadFile:2:31", ERROR_GEN_FAILURE},
      {"the block table's read fails", "fail:ReadFile:3:30", ERROR_READ_FAULT},
      {"the block table's read comes short", "short:ReadFile:3:20", ERROR_HANDLE_EOF},
  };
  for (const auto& c : cases)
    ExpectFatalReport(RunFaultChild({"open", path, c.rule}), path, c.code, c.label);
  const vtest::ChildResult whole = RunFaultChild({"open", path});
  EXPECT_NE(std::string::npos, whole.output.find("returned 1 ")) << whole.output;
}

TEST_F(ArchiveOpenFaults, ReadAtReportsTheSystemsCodeOfTheFailedCall) {
  const std::string path = Put("data.bin", Bytes("0123456789abcdef"));
  // The handle stands at 0, which ReadAt also remembers: a read at 4 seeks.
  const struct {
    const char* label;
    const char* position;
    const char* rule;
    uint32_t code;
  } cases[] = {
      {"the read fails", "0", "fail:ReadFile:1:31", ERROR_GEN_FAILURE},
      {"the read fails with the disk's own code", "0", "fail:ReadFile:1:23", 23},
      {"the seek fails", "4", "fail:SetFilePointer:1:131", ERROR_NEGATIVE_SEEK},
      {"the read comes short", "4", "short:ReadFile:1:3", ERROR_HANDLE_EOF},
  };
  for (const auto& c : cases)
    ExpectFatalReport(RunFaultChild({"read-at", path, c.position, "8", c.rule}), path, c.code,
                      c.label);
  const vtest::ChildResult whole = RunFaultChild({"read-at", path, "4", "8"});
  EXPECT_NE(std::string::npos, whole.output.find("returned")) << whole.output;
}

TEST_F(ArchiveOpenFaults, AFileReadWhoseHostReadFailsEndsTheProcess) {
  const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  vwriter::ArchiveFile packed = File("packed.txt", std::string(3000, 'p'));
  packed.options.packer = &implode;
  const std::string path =
      Put("a.vlm", Build({File("plain.txt", std::string(3000, 'u')), packed}));
  const std::string disk = Put("disk.txt", Bytes("0123456789"));
  // After the open, a plain file's read is one host read; a packed file's
  // first read loads its sector offset table first.
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    const std::string& named;
    uint32_t code;
  } cases[] = {
      {"a plain file's sectors", {"archive", path, "plain.txt", "3000", "fail:ReadFile:1:31"},
       path, ERROR_GEN_FAILURE},
      {"a plain file's sectors come short",
       {"archive", path, "plain.txt", "3000", "short:ReadFile:1:100"}, path, ERROR_HANDLE_EOF},
      {"a packed file's sector offset table",
       {"archive", path, "packed.txt", "3000", "fail:ReadFile:1:30"}, path, ERROR_READ_FAULT},
      {"a packed file's sectors", {"archive", path, "packed.txt", "3000", "fail:ReadFile:2:31"},
       path, ERROR_GEN_FAILURE},
      {"a disk file", {"disk", disk, "10", "fail:ReadFile:1:31"}, disk, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) ExpectFatalReport(RunFaultChild(c.arguments), c.named, c.code, c.label);
  for (const char* name : {"plain.txt", "packed.txt"}) {
    const vtest::ChildResult whole = RunFaultChild({"archive", path, name, "3000"});
    EXPECT_NE(std::string::npos, whole.output.find("returned 1 ")) << name << ": " << whole.output;
  }
}

}  // namespace
