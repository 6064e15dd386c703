// What the commands share: failure messages, opening archives, the names to
// work on, and the words for damaged entries and sectors.
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "file/file.h"  // the checked read: ReadFileChecked, SectorFault
#include "file/format.h"

// Commands reach an open archive and their list of names through OpenArchiveWithNames, which
// closes the archive again when no names can be had. A stored file is read by ReadStoredFile:
// EntryProblem looks at the entry first, so that damage is told in words, and the data then comes
// in checked pieces. Functions that take an `error` string leave printing to their caller, while
// those that open an archive print through Fail themselves and return null.
int Fail(const std::string& message) {
  fprintf(stderr, "vlm: %s\n", message.c_str());
  return kExitFailed;
}

std::string ErrorText(uint32_t code) {
  // The library's texts of its own codes are their symbolic names.
  if (code == VELLUM_ERROR_NOT_ARCHIVE) return "the file holds no usable archive";
  if (code == ERROR_FILENAME_EXCED_RANGE) return "path too long";
  char text[512];
  // A code without a text is still shown, as a number: 5 would read "error 0x00000005".
  if (!VErrGetErrorStr(code, text, sizeof text)) {
    snprintf(text, sizeof text, "error 0x%08X", code);
  }
  std::string result = text;
  // The text is put into longer messages, so line ends and spaces at its end are cut. The test for
  // empty comes first because back() of an empty string is undefined.
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

// Works byte by byte and leaves a backslash as it is, so the result is for showing only and cannot
// be turned back into the name.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative, pass the test for less than
    // 0x20 and be escaped even when it is part of a letter.
    const unsigned char byte = static_cast<unsigned char>(c);
    // C0 and C1 controls and DEL: what a terminal could take as a command.
    if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
      // Room for the backslash, the x, two digits and the ending zero: byte 0x1B becomes \x1B.
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// An escape is longer than the byte it stands for, so the two texts are equal exactly when nothing
// was escaped.
bool HasControlCharacter(const std::string& text) { return Printable(text) != text; }

// The kind is checked before the open, which could otherwise wait on a pipe. On false, `bytes` may
// already be resized and partly filled, so callers must not use it.
bool ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return false;
  bytes.resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Fewer bytes than the size just taken, as when the file is cut short meanwhile, count as
  // failure. An empty file succeeds with no bytes.
  return static_cast<uintmax_t>(in.gcount()) == size;
}

// Joins the parts of a relative path with backslashes: sub/a.txt becomes sub\a.txt.
std::string ArchiveName(const std::filesystem::path& relative) {
  std::string name;
  for (const std::filesystem::path& part : relative) {
    if (!name.empty()) name += '\\';
    name += part.string();
  }
  return name;
}

std::string WindowsFormPath(const std::string& path) {
  std::error_code ignored;
  std::string name = std::filesystem::absolute(path, ignored).string();
  // absolute() gives an empty path on an error; the path as typed is then used.
  if (name.empty()) name = path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

HANDLE OpenArchiveOrFail(const std::string& path) {
  // A pipe or a device would make the open wait for a writer or read
  // without end; only a regular file can hold an archive.
  struct stat info;
  // When stat itself fails, the open below is still tried, so that its code tells the reason.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    Fail(Printable(path) + ": not a regular file");
    return nullptr;
  }
  // The library takes paths in Windows form, and would look for a relative
  // name that is not in the working folder beside the program: a tool's
  // user means the working folder only.
  const std::string name = WindowsFormPath(path);
  HANDLE archive = nullptr;
  if (!VFileOpenArchive(name.c_str(), 0, 0, &archive)) {
    const uint32_t code = GetLastError();
    if (code == ERROR_FILE_TOO_LARGE) {
      Fail(Printable(path) + ": 4 GiB or larger; an archive's host file is at most 4 GiB - 1 bytes");
      return nullptr;
    }
    Fail(Printable(path) + ": " + ErrorText(code));
    return nullptr;
  }
  return archive;
}

// Appends to `names` without removing duplicates. CR and LF each end a name and empty pieces are
// dropped, so "a\r\nb" gives a at 0, nothing between the CR and the LF, then b at 3. A last line
// needs no line end.
void AddNames(const std::string& text, std::vector<std::string>& names) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// Brings the slot out of the inspection's callback: `context` is the caller's own VFileSlotInfo,
// which SlotOf passes in.
BOOL CopySlot(void* context, const VFileSlotInfo* slot) {
  *static_cast<VFileSlotInfo*>(context) = *slot;
  return TRUE;
}

// The slot that a lookup of `name` finds, without its sector offset table;
// false with the library's code when there is none.
bool SlotOf(HANDLE archive, const std::string& name, VFileSlotInfo& slot, uint32_t& code) {
  slot = VFileSlotInfo{};
  if (VFileInspectName(archive, name.c_str(), 0, CopySlot, &slot)) return true;
  code = GetLastError();
  return false;
}

// Gives 0 when the archive cannot be inspected; BufferFor then falls back to its least size.
uint32_t SectorSizeOf(HANDLE archive) {
  VFileArchiveInfo info{};
  return VFileInspectArchive(archive, &info) ? info.sectorSize : 0;
}

}  // namespace

// An empty result means that no problem was found, which is what callers test for. Otherwise the
// text names the entry and can be shown as it is.
std::string EntryProblem(HANDLE handle, const std::string& name) {
  VFileSlotInfo slot;
  uint32_t code = 0;
  if (!SlotOf(handle, name, slot, code)) {
    if (code == ERROR_FILE_NOT_FOUND || name.empty()) return Printable(name) + ": not in the archive";
    return Printable(name) + ": " + ErrorText(code);
  }
  const std::string entry = "the archive's entry for " + Printable(name);
  switch (slot.reason) {
    case VFILE_SLOT_BAD_BLOCK_INDEX: {
      VFileArchiveInfo info{};
      VFileInspectArchive(handle, &info);
      return entry + " is damaged (block index " + std::to_string(slot.blockIndex) + " of " +
             std::to_string(info.blockTableCount) + ")";
    }
    case VFILE_SLOT_NO_FILE:
      return entry + " holds no file";
    case VFILE_SLOT_DATA_OUTSIDE:
      // Plain sectors: every byte must lie in the archive.
      return entry + " is damaged (it claims " + std::to_string(slot.block.fileSize) +
             " bytes; the archive holds " + std::to_string(slot.dataRoom) + " from its start)";
    case VFILE_SLOT_TABLE_OUTSIDE: {
      // Packed sectors: the offset table, a word per sector and one more,
      // lies in the archive before them.
      const uint32_t words = slot.dataRoom / vformat::kSectorOffsetSize;
      return entry + " is damaged (it claims " + std::to_string(slot.block.fileSize) +
             " bytes in " + std::to_string(slot.sectorCount) +
             " sectors; the archive has room for the offsets of " +
             std::to_string(words > 0 ? words - 1 : 0) + ")";
    }
    // Other reasons get no words here; ReadStoredFile goes on to open the file and reports the
    // library's code if that fails.
    default:
      return "";
  }
}

// `shown` goes into the message unchanged, so escaping it with Printable is up to the caller.
std::string ReplaceFailure(uint32_t step, uint32_t code, const std::string& shown) {
  const char* verb = step == VREPLACE_CREATE ? "create" : step == VREPLACE_MOVE ? "replace" : "write";
  return std::string("cannot ") + verb + " " + shown + ": " + ErrorText(code);
}

std::string SectorFaultText(const SectorFault& fault) {
  const std::string sector = "sector " + std::to_string(fault.sector) + " (from byte " +
                             std::to_string(fault.offset) + ")";
  switch (fault.kind) {
    // The table belongs to the whole file, so no sector is named.
    case kSectorTableDamaged:
      return "its sector offset table is damaged";
    case kSectorBeyondArchive:
      return sector + " lies beyond the archive's end";
    case kSectorNotUnpacked:
      return sector + " cannot be unpacked";
    case kSectorUnpackedShort:
      return sector + " unpacks to " + std::to_string(fault.produced) + " of " +
             std::to_string(fault.expected) + " bytes";
    case kSectorUnknownMethod:
      return sector + " is packed by a method without an unpacking";
    default:
      return sector + " is damaged";
  }
}

// The buffer holds at least 1 MiB or one sector, whichever is more, but no more than the file
// needs. With 4096-byte sectors a file of 10,000 bytes gets 10,000, one of 5 MiB gets 1 MiB, and
// an empty one gets 1 byte. The bytes start out uninitialized.
ReadBuffer BufferFor(HANDLE archive, uint32_t fileSize) {
  constexpr uint32_t kLeast = 1u << 20;
  const uint32_t sectorSize = SectorSizeOf(archive);
  ReadBuffer buffer;
  buffer.size = sectorSize > kLeast ? sectorSize : kLeast;
  if (fileSize < buffer.size) buffer.size = fileSize > 0 ? fileSize : 1;
  buffer.bytes.reset(new uint8_t[buffer.size]);
  return buffer;
}

// On failure `error` begins with the file's name, and `text` may hold the part read before the
// fault.
bool ReadStoredFile(HANDLE archive, const std::string& name, std::string& text,
                    std::string& error) {
  const std::string problem = EntryProblem(archive, name);
  if (!problem.empty()) {
    error = problem;
    return false;
  }
  HANDLE file = nullptr;
  if (!VFileOpenFile(archive, name.c_str(), 0, &file)) {
    error = Printable(name) + ": " + ErrorText(GetLastError());
    return false;
  }
  // The size is bounded by the archive (EntryProblem); the text still grows
  // only by what the reads deliver.
  const uint32_t size = VFileGetFileSize(file, nullptr);
  const ReadBuffer buffer = BufferFor(archive, size);
  text.clear();
  bool ok = true;
  // Each read starts where the text ends: 2.5 MiB with a 1 MiB buffer takes reads of 1, 1 and 0.5
  // MiB. A failure ends the loop instead of returning, so the file is closed either way.
  while (ok && text.size() < size) {
    const uint32_t position = static_cast<uint32_t>(text.size());
    const uint32_t want = size - position < buffer.size ? size - position : buffer.size;
    uint32_t got = 0;
    SectorFault fault{};
    ok = ReadFileChecked(file, position, buffer.bytes.get(), want, &got, &fault) != FALSE;
    // Appended before the result is checked, so that the count in the message below includes what
    // a failing read still delivered.
    text.append(reinterpret_cast<const char*>(buffer.bytes.get()), got);
    if (!ok) {
      error = fault.kind != kSectorSound
                  ? SectorFaultText(fault)
                  : "its data ends after " + std::to_string(text.size()) + " bytes";
      error = Printable(name) + ": " + error;
    }
  }
  VFileCloseFile(file);
  return ok;
}

bool StoredNames(HANDLE archive, std::vector<std::string>& names, std::string& error) {
  VFileSlotInfo slot;
  uint32_t code = 0;
  // Looked up apart from the read, so that an archive without a list gets a plainer message than
  // one whose list is damaged.
  if (!SlotOf(archive, vformat::kNameListFile, slot, code)) {
    error = "the archive stores no list of names; give one with --names";
    return false;
  }
  std::string text;
  if (!ReadStoredFile(archive, vformat::kNameListFile, text, error)) {
    error = "the list of names cannot be read: " + error + "; give one with --names";
    return false;
  }
  AddNames(text, names);
  return true;
}

// The first source present wins and they are not merged: names given, then the name file, then the
// archive's own list. Whether the names exist in the archive is not checked here, and an empty
// name file succeeds with no names.
bool NamesToRead(HANDLE archive, const std::vector<std::string>& given, const std::string& nameFile,
                 std::vector<std::string>& names, std::string& error) {
  names = given;
  if (!names.empty()) return true;
  if (nameFile.empty()) return StoredNames(archive, names, error);
  std::ifstream stream(nameFile, std::ios::binary);
  if (!stream) {
    error = Printable(nameFile) + ": cannot be read";
    return false;
  }
  AddNames(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()),
           names);
  return true;
}

// The caller owns the returned handle and must close it. On null the message has been printed and
// nothing is left open.
HANDLE OpenArchiveWithNames(const std::string& path, const std::vector<std::string>& given,
                            const std::string& nameFile, std::vector<std::string>& names) {
  HANDLE archive = OpenArchiveOrFail(path);
  if (archive == nullptr) return nullptr;
  std::string error;
  if (!NamesToRead(archive, given, nameFile, names, error)) {
    VFileCloseArchive(archive);
    // Without a name file the error comes from StoredNames and ends in "give one with --names",
    // which the added words complete.
    Fail(Printable(path) + ": " + error + (nameFile.empty() ? " or name the files" : ""));
    return nullptr;
  }
  return archive;
}
