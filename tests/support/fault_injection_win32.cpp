// Fault injection on Windows: the test program's imports of the hooked
// kernel32 and advapi32 functions are pointed at the functions below, once, at the first
// plan; each of them asks the plan when one is live and then calls the real
// function (with a smaller count for a short transfer) or fails at once.
#include <windows.h>

#include <atomic>

#include "fault_plan_internal.h"
#include "import_patch_win32.h"

namespace vtest {
namespace fault {
namespace {

// Calls that the test program makes through its import table land in hooks, which ask CountCall in
// fault_plan.cpp for an outcome and then fail at once or go on to the real function.
// RedirectImportsOnce puts the hooks in place and saves the former targets; the hooks stay for the
// rest of the process. This flag switches them on and off as plans come and go. Relaxed order is
// enough for it, because the plan's own state is guarded by the mutex in CountCall.
std::atomic<bool> routing{false};

Outcome Check(FaultCall call, FaultCall also = FaultCall::kCount,
              uint32_t requested = kNoByteLimit) {
  // With no plan routed the call is not counted and the plan's mutex is not taken; the hook passes
  // the call on unchanged.
  if (!routing.load(std::memory_order_relaxed)) return Outcome{0, kNoByteLimit, false};
  const Outcome outcome = CountCall(call, also, requested);
  // A stop ends the process as a kill does: no exit handling runs.
  if (outcome.stop) TerminateProcess(GetCurrentProcess(), kStoppedExitCode);
  return outcome;
}

// Sets the outcome's code as the last error when it fails the call.
bool Fails(const Outcome& outcome) {
  // An error of 0 means no fault, so the last error stays as it was.
  if (outcome.error == 0) return false;
  SetLastError(outcome.error);
  return true;
}

// The hooks must call through these pointers: a call by name from here would go through the
// patched import and land in the hook again. Redirect fills them.
decltype(&CreateFileA) realCreateFile;
decltype(&ReadFile) realReadFile;
decltype(&WriteFile) realWriteFile;
decltype(&SetFilePointer) realSetFilePointer;
decltype(&FlushFileBuffers) realFlushFileBuffers;
decltype(&MoveFileExA) realMoveFile;
decltype(&DeleteFileA) realDeleteFile;
decltype(&CreateDirectoryA) realCreateDirectory;
decltype(&RemoveDirectoryA) realRemoveDirectory;
decltype(&VirtualAlloc) realVirtualAlloc;
decltype(&RegCreateKeyExA) realRegCreateKey;
decltype(&RegSetValueExA) realRegSetValue;
decltype(&RegFlushKey) realRegFlushKey;

HANDLE WINAPI CreateFileHook(LPCSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
  if (Fails(Check(FaultCall::kCreateFileA))) return INVALID_HANDLE_VALUE;
  return realCreateFile(path, access, share, security, disposition, flags, templateFile);
}

// ReadFile and WriteFile: the same shape, a buffer of either constness.
template <typename Buffer, BOOL(WINAPI** real)(HANDLE, Buffer, DWORD, LPDWORD, LPOVERLAPPED),
          FaultCall kCall>
BOOL WINAPI TransferHook(HANDLE file, Buffer buffer, DWORD count, LPDWORD moved,
                         LPOVERLAPPED overlapped) {
  const Outcome outcome = Check(kCall, FaultCall::kCount, count);
  if (Fails(outcome)) {
    // The count pointer may be null, as it is for many overlapped calls.
    if (moved != nullptr) *moved = 0;
    return FALSE;
  }
  // With no rule the limit is the largest DWORD, so this never cuts. With a limit of 100 a request
  // for 4096 bytes becomes one for 100, and the real function reports the smaller count itself.
  if (count > outcome.byteLimit) count = outcome.byteLimit;
  // `real` is the address of the saved pointer, which is a constant the template can take; the
  // pointer's value is known only at run time.
  return (*real)(file, buffer, count, moved, overlapped);
}

DWORD WINAPI SetFilePointerHook(HANDLE file, LONG distance, PLONG high, DWORD method) {
  // This value can also be the low half of a valid position, so callers tell the two apart by the
  // last error, which Fails has just set.
  if (Fails(Check(FaultCall::kSetFilePointer))) return INVALID_SET_FILE_POINTER;
  return realSetFilePointer(file, distance, high, method);
}

BOOL WINAPI FlushFileBuffersHook(HANDLE file) {
  if (Fails(Check(FaultCall::kFlushFileBuffers))) return FALSE;
  return realFlushFileBuffers(file);
}

BOOL WINAPI MoveFileHook(LPCSTR from, LPCSTR to, DWORD flags) {
  if (Fails(Check(FaultCall::kMoveFileExA))) return FALSE;
  return realMoveFile(from, to, flags);
}

BOOL WINAPI DeleteFileHook(LPCSTR path) {
  if (Fails(Check(FaultCall::kDeleteFileA))) return FALSE;
  return realDeleteFile(path);
}

BOOL WINAPI CreateDirectoryHook(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  if (Fails(Check(FaultCall::kCreateDirectoryA))) return FALSE;
  return realCreateDirectory(path, security);
}

BOOL WINAPI RemoveDirectoryHook(LPCSTR path) {
  if (Fails(Check(FaultCall::kRemoveDirectoryA))) return FALSE;
  return realRemoveDirectory(path);
}

LPVOID WINAPI VirtualAllocHook(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  // A call with MEM_RESERVE and MEM_COMMIT together counts under both kinds, a plain reservation
  // under kVirtualAlloc alone.
  const FaultCall also = (type & MEM_COMMIT) != 0 ? FaultCall::kVirtualAllocCommit : FaultCall::kCount;
  if (Fails(Check(FaultCall::kVirtualAlloc, also))) return nullptr;
  return realVirtualAlloc(address, size, type, protection);
}

// The registry's calls return their code and leave the last error alone.
LONG Refusal(FaultCall call) { return static_cast<LONG>(Check(call).error); }

LONG WINAPI RegCreateKeyHook(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                             DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                             PHKEY result, LPDWORD disposition) {
  // 0 is ERROR_SUCCESS as well as "no fault", so it falls through to the real call. A refusal
  // leaves `result` and `disposition` unwritten.
  if (const LONG error = Refusal(FaultCall::kRegCreateKeyExA)) return error;
  return realRegCreateKey(key, subKey, reserved, keyClass, options, access, security, result,
                          disposition);
}

LONG WINAPI RegSetValueHook(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                            DWORD size) {
  if (const LONG error = Refusal(FaultCall::kRegSetValueExA)) return error;
  return realRegSetValue(key, name, reserved, type, data, size);
}

LONG WINAPI RegFlushKeyHook(HKEY key) {
  if (const LONG error = Refusal(FaultCall::kRegFlushKey)) return error;
  return realRegFlushKey(key);
}

// The hook and the saved pointer share one type parameter, so a hook whose signature differs from
// the Windows declaration does not compile. The casts through void* would otherwise hide the
// difference.
template <typename Function>
void Redirect(const char* name, Function hook, Function* real,
              const char* library = "kernel32.dll") {
  void* before = RedirectImport(library, name, reinterpret_cast<void*>(hook));
  if (before != nullptr) *real = reinterpret_cast<Function>(before);
}

void RedirectImportsOnce() {
  // A second pass could find the hooks themselves in the import table and save them as the real
  // functions, and each hook would then call itself without end.
  static bool done = false;
  if (done) return;
  done = true;
  Redirect("CreateFileA", &CreateFileHook, &realCreateFile);
  Redirect("ReadFile", &TransferHook<LPVOID, &realReadFile, FaultCall::kReadFile>, &realReadFile);
  Redirect("WriteFile", &TransferHook<LPCVOID, &realWriteFile, FaultCall::kWriteFile>,
           &realWriteFile);
  Redirect("SetFilePointer", &SetFilePointerHook, &realSetFilePointer);
  Redirect("FlushFileBuffers", &FlushFileBuffersHook, &realFlushFileBuffers);
  Redirect("MoveFileExA", &MoveFileHook, &realMoveFile);
  Redirect("DeleteFileA", &DeleteFileHook, &realDeleteFile);
  Redirect("CreateDirectoryA", &CreateDirectoryHook, &realCreateDirectory);
  Redirect("RemoveDirectoryA", &RemoveDirectoryHook, &realRemoveDirectory);
  Redirect("VirtualAlloc", &VirtualAllocHook, &realVirtualAlloc);
  Redirect("RegCreateKeyExA", &RegCreateKeyHook, &realRegCreateKey, "advapi32.dll");
  Redirect("RegSetValueExA", &RegSetValueHook, &realRegSetValue, "advapi32.dll");
  Redirect("RegFlushKey", &RegFlushKeyHook, &realRegFlushKey, "advapi32.dll");
}

}  // namespace

void RouteCalls() {
  // The imports are patched and the real functions saved before the flag lets any hook consult the
  // plan.
  RedirectImportsOnce();
  routing.store(true, std::memory_order_relaxed);
}

void StopRouting() { routing.store(false, std::memory_order_relaxed); }

}  // namespace fault
}  // namespace vtest
