// Setting up, running and reading back one patch case (see patch_case.h).
#include "patch_case.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive_writer.h"
#include "bundle.h"
#include "driver.h"
#include "file/format.h"
#include "sector_packers.h"
#include "vapi.h"

namespace patchtest {

const char kProgram[] = "<program>";
const char kFolder[] = "<folder>";
// A const at namespace scope is local to its source file by default; the extern declarations in
// the header are what make these visible to the tests.
const char kSignedList[] =
    "delete old.dll\r\n"
    "EXTRACT Data\\New.dat\r\n"
    "extract readme.txt\r\n"
    "execute setup.exe -q\r\n";
const char kSignedNewData[] = "new data\r\n";
const char kSignedReadme[] = "read me\r\n";

namespace {

namespace fs = std::filesystem;

const char kProductKey[] = "Dunmark";
const char kPatchKeyPath[] = "Software\\Tarnlink\\Patch";
const char kCdPath[] = "X:\\Dunmark CD";
const char* const kPatchValues[] = {"Patches", "SrcData", "DstData", "Launcher", "KeepFiles",
                                    vpatch::kFailedLinesValue};

// Read in one piece: the programs are megabytes.
std::string ReadBytes(const fs::path& path) {
  // Opened at the end, so tellg gives the size; seekg must then go back before the read. A file
  // that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // permissions change or it is started.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A copy of the stand-in, a program natively too.
void WriteProgram(const fs::path& path, const std::string& bytes) {
  WriteBytes(path, bytes);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A path as the runner and the settings hold it: natively '\' between folders.
std::string WindowsForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// `relative` ('/' between folders) below `base`, in the platform's form.
fs::path Below(const std::string& base, const std::string& relative) {
  return fs::path(base) / fs::path(relative).make_preferred();
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string StandinBytes() { return ReadBytes(vtest::SiblingProgram("standin_program")); }

std::string RunnerPath(Runner runner) {
  switch (runner) {
    case Runner::kKeyed: return vtest::SiblingProgram("vpatch_test512");
    case Runner::kVlmKeyed: return vtest::SiblingProgram("vpatch_vlmkeyed");
    case Runner::kFaulty: return vtest::SiblingProgram("vpatch_faulty");
    case Runner::kKeyless: break;
  }
  return vtest::SiblingProgram("vpatch_keyless");
}

// A "(signature)" entry: key row, 4 bytes not read, the signature's bytes.
vwriter::ArchiveFile SignatureEntry(uint32_t keyRow, size_t size) {
  // `size` must be at least 4, because the key row is stored over the first four bytes. The rest
  // stays zero.
  vwriter::ArchiveFile entry;
  entry.name = "(signature)";
  entry.data.assign(size, 0);
  vformat::Store32(entry.data.data(), keyRow);
  return entry;
}

// The block of the file whose data begins right behind the header gets the
// unpacked size `size`.
void DeclareFirstFileSize(std::vector<uint8_t>& bytes, uint32_t size) {
  const vformat::ArchiveHeader header = vformat::DecodeHeader(bytes.data());
  const size_t at = header.blockTableOffset;
  const size_t length = static_cast<size_t>(vformat::TableBytes(header.blockTableCount));
  if (at + length > bytes.size()) return;
  std::vector<vformat::BlockEntry> blocks(header.blockTableCount);
  std::vector<uint8_t> table(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at + length));
  vformat::DecodeBlockTable(table.data(), header.blockTableCount, blocks.data());
  for (vformat::BlockEntry& block : blocks) {
    if (block.offset == vformat::kHeaderSize) block.fileSize = size;
  }
  vformat::EncodeBlockTable(blocks.data(), header.blockTableCount, &bytes[at]);
}

std::vector<uint8_t> ArchiveOf(const PatchCase& c) {
  if (c.archive == Archive::kSigned || c.archive == Archive::kTampered ||
      c.archive == Archive::kSignedOtherKey) {
    const char* name = c.archive == Archive::kSignedOtherKey ? "/signed_test2048.vlm" : "/signed.vlm";
    std::vector<uint8_t> bytes = Bytes(ReadBytes(std::string(VELLUM_DRIVER_FIXTURES) + name));
    // The first byte of the first file's data, behind the 32-byte header.
    if (c.archive == Archive::kTampered && bytes.size() > 32) bytes[32] ^= 0x01;
    return bytes;
  }
  static const vwriter::SectorPacker implode = vwriter::ImplodePacker();
  std::vector<vwriter::ArchiveFile> files;
  const bool damagedFirst = c.archive == Archive::kDamagedFile || c.archive == Archive::kOversized;
  if (c.list) {
    vwriter::ArchiveFile list;
    list.name = vpatch::kListName;
    list.data = Bytes(*c.list);
    if (c.archive == Archive::kUnreadableList) list.options.packer = &implode;
    files.push_back(list);
  }
  for (const auto& [name, data] : c.files) {
    vwriter::ArchiveFile file;
    file.name = name;
    file.data = Bytes(data);
    if (damagedFirst && files.size() == (c.list ? 1u : 0u)) {
      if (c.archive == Archive::kDamagedFile) file.options.packer = &implode;
      files.insert(files.begin(), file);
    } else {
      files.push_back(file);
    }
  }
  if (c.archive == Archive::kUnchecked || c.archive == Archive::kUnreadableList || damagedFirst) {
    files.push_back(SignatureEntry(0, 72));
  } else if (c.archive == Archive::kShortSignature) {
    files.push_back(SignatureEntry(0, 8));
  } else if (c.archive == Archive::kUnknownKey) {
    files.push_back(SignatureEntry(1, 72));
  }
  std::vector<uint8_t> bytes;
  std::string error;
  vwriter::WriteArchive(files, vwriter::WriterOptions(), bytes, error);
  // The list is the first file: its sector offset table follows the header.
  // A second entry of 0, below the first, makes the table unusable.
  if ((c.archive == Archive::kUnreadableList || c.archive == Archive::kDamagedFile) &&
      bytes.size() > vformat::kHeaderSize + vformat::SectorTableBytes(1)) {
    vformat::StoreSectorOffset(&bytes[vformat::kHeaderSize], 1, 0);
  }
  if (c.archive == Archive::kOversized) DeclareFirstFileSize(bytes, 1u << 30);
  return bytes;
}

// reg.exe of the system, with its output.
vtest::ChildResult Reg(const std::vector<std::string>& arguments) {
  return vtest::RunChild("C:\\windows\\system32\\reg.exe", arguments);
}

}  // namespace

// Decided at run time from the program suffix, so both the Windows and the native branches are
// compiled on either platform.
bool OnWindows() { return std::string(vtest::ProgramSuffix()) == ".exe"; }

bool operator==(const Failure& a, const Failure& b) { return a.what == b.what && a.reason == b.reason; }

bool RecordMatches(const std::vector<Failure>& expected, const std::vector<std::string>& recorded) {
  if (expected.size() != recorded.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& element = recorded[i];
    const size_t tab = element.rfind('\t');
    if (tab == std::string::npos || tab + 1 == element.size()) return false;
    if (expected[i].what != "*" && element.substr(0, tab) != expected[i].what) return false;
    const std::string& reason = expected[i].reason;
    if (element.size() - tab - 1 < reason.size() ||
        element.compare(element.size() - reason.size(), reason.size(), reason) != 0) {
      return false;
    }
  }
  return true;
}

bool PatchFolder::AtTheRoot() const {
  return case_.install == Install::kNone || case_.install == Install::kEmpty;
}

PatchFolder::PatchFolder(const PatchCase& patchCase, const std::string& folder)
    : case_(patchCase), folder_(folder) {
  records_ = (fs::path(folder_) / "records").string();
  fs::create_directories(records_);
  if (AtTheRoot()) {
    install_ = OnWindows() ? "C:\\" : folder_;
  } else if (case_.install == Install::kLinked) {
    install_ = Below(folder_, "install").string();
    fs::create_directories(Below(folder_, "installed"));
    if (!vtest::MakeSymbolicLink("installed", install_)) problems_ += "no link " + install_ + "\n";
  } else {
    install_ = Below(folder_, case_.install == Install::kPlain ? "install" : "Program Files/Game").string();
    fs::create_directories(install_);
  }
  const std::string standin = StandinBytes();
  for (const auto& [name, content] : case_.outside) {
    const fs::path path = Below(folder_, "outside/" + name);
    if (content == kFolder) {
      fs::create_directories(path);
    } else if (content == kProgram) {
      WriteProgram(path, standin);
    } else {
      WriteBytes(path, content);
    }
  }
  if (case_.install == Install::kWithSpaces) WriteProgram(fs::path(folder_) / "Program.exe", standin);
  for (const auto& [name, content] : case_.rootBefore) {
    if (AtTheRoot()) WriteBytes(Below(install_, name), content);
  }
  if (!AtTheRoot()) {
    for (const auto& [name, content] : case_.before) {
      if (content == kFolder) {
        fs::create_directories(Below(install_, name));
      } else if (content == kProgram) {
        WriteProgram(Below(install_, name), standin);
      } else {
        WriteBytes(Below(install_, name), content);
      }
    }
    for (const std::string& name : case_.readOnly) {
      fs::permissions(Below(install_, name), fs::perms::owner_write | fs::perms::group_write |
                                                 fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  for (const auto& [link, target] : case_.links) {
    if (!vtest::MakeSymbolicLink(target, Below(folder_, link).string())) {
      problems_ += "no link " + link + "\n";
    }
  }
  WriteProductSettings();

  std::vector<uint8_t> patch = Bytes(ReadBytes(RunnerPath(case_.runner)));
  if (case_.archive != Archive::kNone) {
    std::vector<uint8_t> bundled;
    std::string error;
    vwriter::BundleRunner(patch, ArchiveOf(case_), bundled, error);
    patch.swap(bundled);
  }
  patch_ = (fs::path(folder_) / ("patch" + std::string(vtest::ProgramSuffix()))).string();
  WriteProgram(patch_, std::string(patch.begin(), patch.end()));
}

PatchFolder::~PatchFolder() {
  // The links themselves, before the folder goes: under Wine a removal
  // through the system would follow them.
  for (const auto& [link, target] : case_.links) vtest::RemoveSymbolicLink(Below(folder_, link).string());
  if (case_.install == Install::kLinked) vtest::RemoveSymbolicLink(install_);
  std::error_code ignored;
  for (const std::string& name : case_.readOnly) {
    fs::permissions(Below(install_, name), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  if (AtTheRoot() && OnWindows()) {
    for (const Tree* names : {&case_.atRoot, &case_.rootBefore}) {
      for (const auto& entry : *names) fs::remove(Below(install_, entry.first), ignored);
    }
  }
}

void PatchFolder::WriteProductSettings() const {
  if (OnWindows()) {
    Reg({"delete", "HKLM\\Software\\Orrery Works\\Dunmark", "/f"});
    Reg({"delete", std::string("HKLM\\") + kPatchKeyPath, "/f"});
  } else {
    // Each case has a settings database of its own, for this process too.
    // putenv keeps the string itself, so each one lives on: a string
    // given before and then changed would leave the variable in freed
    // memory.
    static std::deque<std::string> settings;
    settings.push_back("VELLUM_REGISTRY=" + (fs::path(folder_) / "registry.sqlite").string());
    putenv(&settings.back()[0]);
  }
  if (!AtTheRoot()) {
    VRegSaveString(kProductKey, "InstallPath", 0, WindowsForm(install_).c_str());
  } else if (case_.install == Install::kEmpty) {
    VRegSaveString(kProductKey, "InstallPath", 0, "");
  }
  if (case_.install != Install::kNone) VRegSaveString(kProductKey, "DunCD", 0, kCdPath);
}

vtest::Environment PatchFolder::RunEnvironment() const {
  vtest::Environment environment = {{"VELLUM_STANDIN_RECORDS", records_}};
  if (!OnWindows()) {
    environment.push_back({"VELLUM_REGISTRY", (fs::path(folder_) / "registry.sqlite").string()});
    if (AtTheRoot()) environment.push_back({"VELLUM_ROOT", folder_});
  }
  if (case_.runner == Runner::kFaulty) {
    std::string rules;
    const bool heldBySystem = OnWindows() && !case_.heldOpen.empty();
    for (const std::string& rule : heldBySystem ? std::vector<std::string>() : case_.faults) {
      rules += (rules.empty() ? "" : " ") + rule;
    }
    environment.push_back({"VELLUM_FAULT_RULES", rules});
  }
  for (const auto& [name, value] : case_.environment) {
    const bool path = value.find("{case}") != std::string::npos;
    environment.push_back(
        {name, path ? Below(folder_, Replaced(value, "{case}/", "")).string() : value});
  }
  return environment;
}

std::string PatchFolder::RunFolder() const {
  // Under Wine a rooted path names the root of the working folder's drive.
  return AtTheRoot() && OnWindows() ? "C:\\" : "";
}

vtest::ChildResult PatchFolder::Run() const {
  HANDLE held = INVALID_HANDLE_VALUE;
  if (OnWindows() && !case_.heldOpen.empty()) {
    held = CreateFileA(Below(install_, case_.heldOpen).string().c_str(), GENERIC_READ,
                       case_.heldSharing, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // Held to file permissions: a read-only file is one for the runner.
  vtest::ChildResult result =
      vtest::RunChildHeldToPermissions(patch_, {}, RunEnvironment(), RunFolder());
  if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
  } else if (!case_.heldOpen.empty() && OnWindows()) {
    result.output += "\n[the test could not hold " + case_.heldOpen + " open]";
    result.exitCode = -1;
  }
  return result;
}

namespace {
// The files below `folder` but those at or below the paths of `skipped`
// (relative to it), with the stand-in's bytes as kProgram, and its empty
// folders as kFolder.
Tree FilesBelow(const std::string& folder, const std::vector<std::string>& skipped) {
  Tree tree;
  const std::string standin = StandinBytes();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink() && fs::is_empty(it->path(), error)) {
      tree[name + "/"] = kFolder;
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string content = ReadBytes(it->path());
    tree[name] = content == standin ? kProgram : content;
  }
  return tree;
}
}  // namespace

Tree PatchFolder::InstallTree() const {
  // The case's links below the install folder, as the folder sees them
  // (the install folder is CASE/install when it is a link).
  std::vector<std::string> links;
  const std::string prefix = fs::path(install_).lexically_relative(folder_).generic_string() + "/";
  for (const auto& entry : case_.links) {
    if (entry.first.compare(0, prefix.size(), prefix) == 0) links.push_back(entry.first.substr(prefix.size()));
  }
  return FilesBelow(install_, links);
}

Tree PatchFolder::OutsideTree() const { return FilesBelow(Below(folder_, "outside").string(), {}); }

namespace {
// The files of `names` in `folder` that are there.
Tree FilesIn(const std::string& folder, const Tree& names) {
  // Only the names are taken from `names`, not the contents. A missing file is left out and so
  // differs from an expected tree, but an extra file goes unnoticed.
  Tree found;
  for (const auto& entry : names) {
    const fs::path path = Below(folder, entry.first);
    if (fs::exists(path)) found[entry.first] = ReadBytes(path);
  }
  return found;
}
}  // namespace

Tree PatchFolder::AtRoot(const Tree& names) const { return FilesIn(install_, names); }

Tree PatchFolder::BesideInstall(const Tree& names) const {
  // The parent is the case's folder for kPlain and "Program Files" for kWithSpaces.
  return FilesIn(fs::path(install_).parent_path().string(), names);
}

std::vector<std::vector<std::string>> PatchFolder::Launched(size_t expected,
                                                            bool* inInstallFolder) const {
  *inInstallFolder = true;
  std::vector<std::vector<std::string>> launched;
  for (const vtest::StandinRecord& record :
       vtest::WaitForStandinRecords(records_, expected, OnWindows() ? 1500 : 0)) {
    std::vector<std::string> start = {record.program};
    start.insert(start.end(), record.arguments.begin(), record.arguments.end());
    launched.push_back(start);
    std::error_code error;
    // Compares the folders themselves, not their spelling. On an error equivalent gives false, so
    // a folder that is gone counts as the wrong one.
    if (!fs::equivalent(record.folder, install_, error)) *inInstallFolder = false;
  }
  return launched;
}

std::map<std::string, std::string> PatchFolder::PatchSettings() const {
  std::map<std::string, std::string> values = AllPatchSettings();
  values.erase(vpatch::kFailedLinesValue);
  return values;
}

std::optional<std::vector<std::string>> PatchFolder::FailedLines() const {
  const std::map<std::string, std::string> values = AllPatchSettings();
  const auto found = values.find(vpatch::kFailedLinesValue);
  const std::string type = "REG_MULTI_SZ ";
  if (found == values.end() || found->second.compare(0, type.size(), type) != 0) return std::nullopt;
  std::vector<std::string> elements;
  const std::string& list = found->second;
  for (size_t at = type.size(); at < list.size();) {
    const size_t end = std::min(list.find("\\0", at), list.size());
    elements.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return elements;
}

std::map<std::string, std::string> PatchFolder::AllPatchSettings() const {
  std::map<std::string, std::string> values;
  if (OnWindows()) {
    // As a user reads them: with the system's registry tool.
    std::istringstream lines(Reg({"query", std::string("HKLM\\") + kPatchKeyPath}).output);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.compare(0, 4, "    ") != 0) continue;
      const size_t typeAt = line.find("    REG_", 4);
      if (typeAt == std::string::npos) continue;
      const size_t valueAt = line.find("    ", typeAt + 4);
      const std::string type = line.substr(typeAt + 4, valueAt - typeAt - 4);
      values[line.substr(4, typeAt - 4)] =
          type + " " + (valueAt == std::string::npos ? "" : line.substr(valueAt + 4));
    }
    return values;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPatchKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (const char* name : kPatchValues) {
    static char data[vpatch::kFailureRecordSize + 1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) {
      continue;
    }
    std::string text;
    if (type == REG_SZ) {
      text = "REG_SZ " + std::string(data, std::find(data, data + size, '\0'));
    } else if (type == REG_MULTI_SZ) {
      std::string strings;
      for (size_t at = 0; at < size && data[at] != '\0'; at += std::strlen(data + at) + 1) {
        strings += (strings.empty() ? "" : "\\0") + std::string(data + at);
      }
      text = "REG_MULTI_SZ " + strings;
    } else if (type == REG_DWORD && size == 4) {
      std::ostringstream hex;
      hex << "REG_DWORD 0x" << std::hex << vformat::Load32(reinterpret_cast<const uint8_t*>(data));
      text = hex.str();
    }
    values[name] = text;
  }
  RegCloseKey(key);
  return values;
}

std::map<std::string, std::string> PatchFolder::ExpectedSettings() const {
  const bool installed = !AtTheRoot();
  const std::string install = installed ? WindowsForm(install_) : "";
  std::string own = WindowsForm(patch_);
  // Natively the own path of a patch below the root loses the root's folder.
  if (!installed && !OnWindows()) own = "\\" + fs::path(patch_).filename().string();
  const bool cd = case_.install != Install::kNone;
  return {
      {"Patches", "REG_MULTI_SZ " + own},
      {"SrcData", "REG_SZ " + std::string(cd ? kCdPath : "") + "\\install.exe"},
      {"DstData", "REG_SZ " + install + "\\Patch_rt.vlm"},
      {"Launcher", "REG_SZ " + install + "\\Dunmark.exe"},
      {"KeepFiles", "REG_DWORD 0x1"},
  };
}

}  // namespace patchtest
