// What stands in the way of a line acting on its target: a link on the
// path below the install folder, a folder or a read-only file in the
// target's place (a file in a folder's), a path too long for the
// replacement's temporary file, a folder word's path that leaves the
// install folder. The runner asks before it deletes, writes, makes or
// removes a folder or queues a program; vlm plan asks the same and shows
// the answer.
//
// Links. Each component of the path below the install folder is looked at
// as the walk meets it, the last (the target itself) included: a symbolic
// link, a junction or any other reparse point there refuses the line, since
// the system would follow it wherever it leads (and a delete of a link may
// remove what it points to). The install folder itself is the user's and
// may be a link. A ".." takes the path back textually, as the system reads
// it, and names a folder already looked at (or the install folder's
// parent): it is not looked at again, and a link met before it still
// refuses the line, so no platform's reading of "link\.." matters.
//
// Some systems show a link to a file as the plain file it leads to (Wine:
// a Unix link to a file has no reparse attribute). Where the system has
// GetFinalPathNameByHandleA (found at run time: the runner must still load
// where it is missing), a file at the target must also be, by its final
// path, in its folder under its own name; otherwise a link leads there. The
// POSIX layer has no such call: its attributes show every link.
//
// The checks look before acting: a link made between the look and the act
// is not seen. The runner's own lines make no links, so what a line finds
// is what the lines before it left.
#include "command_table.h"
#include "name_rules.h"

namespace vpatch {
namespace {

// A final path: "\\?\" and a path that may be longer than MAX_PATH.
constexpr uint32_t kFinalPathSize = 4 * kPathSize;

using FinalPathCall = DWORD(WINAPI*)(HANDLE file, LPSTR path, DWORD size, DWORD flags);

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool IsDotName(const char* name, uint32_t length) {
  return name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'));
}

bool IsReparsePoint(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FinalPathCall SystemFinalPathCall() {
  static const FinalPathCall call = [] {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return FinalPathCall(nullptr);
    return reinterpret_cast<FinalPathCall>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "GetFinalPathNameByHandleA")));
  }();
  return call;
}

// The system's final path of the file or folder at `path` into `out`
// (kFinalPathSize bytes), without a trailing separator; false when it
// cannot say.
bool FinalPath(FinalPathCall call, const char* path, char* out) {
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD length = call(file, out, kFinalPathSize, 0);
  CloseHandle(file);
  if (length == 0 || length >= kFinalPathSize) return false;
  uint32_t end = length;
  while (end > 0 && IsSeparator(out[end - 1])) --end;
  out[end] = '\0';
  return true;
}

// Whether the file at `target` (no folder) is reached through a link that
// the attributes do not show: its final path is not its folder's final path
// and its own name (the name's trailing dots and blanks dropped, as the
// system drops them; case does not matter).
bool LinkedFile(const char* target) {
  const FinalPathCall call = SystemFinalPathCall();
  if (call == nullptr) return false;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  uint32_t nameAt = VStrLen(target);
  while (nameAt > 0 && !IsSeparator(target[nameAt - 1])) --nameAt;
  if (nameAt == 0) return false;
  // The folder without its separator, but a drive's root keeps it ("C:\").
  char folder[kPathSize];
  const bool root = nameAt == 1 || target[nameAt - 2] == ':';
  VStrCopy(folder, target, root ? nameAt + 1 : nameAt);
  char folderFinal[kFinalPathSize];
  char targetFinal[kFinalPathSize];
  if (!FinalPath(call, folder, folderFinal) || !FinalPath(call, target, targetFinal)) return false;
  const uint32_t folderLength = VStrLen(folderFinal);
  if (!SameIgnoringCase(targetFinal, folderFinal, folderLength) ||
      !IsSeparator(targetFinal[folderLength])) {
    return true;
  }
  const char* finalName = targetFinal + folderLength + 1;
  const char* name = target + nameAt;
  const uint32_t nameLength = static_cast<uint32_t>(vnames::KeptLength(name, VStrLen(name)));
  return VStrLen(finalName) != nameLength || !SameIgnoringCase(finalName, name, nameLength);
}

// Whether a component of `target` below `installDirectory`, or the file
// the target names, is reached through a link (see the top of the file).
bool MeetsLink(const char* installDirectory, const char* target) {
  const uint32_t length = VStrLen(target);
  uint32_t at = VStrLen(installDirectory);
  char prefix[kPathSize];
  while (at < length) {
    while (at < length && IsSeparator(target[at])) ++at;
    uint32_t end = at;
    while (end < length && !IsSeparator(target[end])) ++end;
    if (end > at && !IsDotName(target + at, end - at)) {
      VStrCopy(prefix, target, end + 1);
      if (IsReparsePoint(prefix)) return true;
    }
    at = end;
  }
  return LinkedFile(target);
}

}  // namespace

LineDrop CheckTarget(const char* installDirectory, const char* target, TargetUse use) {
  if (MeetsLink(installDirectory, target)) return LineDrop::kThroughLink;
  if (use == TargetUse::kStart) return LineDrop::kNone;
  if (use == TargetUse::kWrite && !VFileReplaceTargetFits(target)) return LineDrop::kReplaceTooLong;
  return TargetStateDrop(use, GetFileAttributesA(target));
}

LineDrop TargetStateDrop(TargetUse use, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return LineDrop::kNone;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  switch (use) {
    case TargetUse::kDelete:
    case TargetUse::kWrite:
      if (folder) return LineDrop::kFolderThere;
      return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? LineDrop::kReadOnlyThere : LineDrop::kNone;
    case TargetUse::kMakeFolder: return folder ? LineDrop::kNone : LineDrop::kFileThere;
    case TargetUse::kRemoveFolder: return folder ? LineDrop::kNone : LineDrop::kFileNotFolder;
    case TargetUse::kNoTarget:
    case TargetUse::kStart: break;
  }
  return LineDrop::kNone;
}

bool NamesFolderBelow(const char* argument) {
  int32_t depth = 0;
  const uint32_t length = VStrLen(argument);
  for (uint32_t at = 0; at <= length;) {
    uint32_t end = at;
    while (end < length && !IsSeparator(argument[end])) ++end;
    const uint32_t size = end - at;
    const bool dot = size == 1 && argument[at] == '.';
    const bool dotDot = size == 2 && argument[at] == '.' && argument[at + 1] == '.';
    if (dotDot) {
      // Above the install folder, even on the way back down: refused.
      if (--depth < 0) return false;
    } else if (size > 0 && !dot) {
      if (vnames::KeptLength(argument + at, size) == 0) return false;
      ++depth;
    }
    at = end + 1;
  }
  return depth > 0;
}

LineDrop CheckProgram(const char* installDirectory, const char* program) {
  const char* name = program + VStrLen(program);
  while (name > program && !IsSeparator(name[-1])) --name;
  char withSuffix[kPathSize];
  if (VStrChr(name, '.', FALSE) == nullptr &&
      ComposeText(withSuffix, sizeof withSuffix, {program, ".exe"}) &&
      CheckTarget(installDirectory, withSuffix, TargetUse::kStart) != LineDrop::kNone) {
    return LineDrop::kThroughLink;
  }
  return CheckTarget(installDirectory, program, TargetUse::kStart);
}

}  // namespace vpatch
