// CreateProcessA over posix_spawn, and the handles of the children it starts
// (see child_processes.h).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "command_line.h"
#include "vplatform.h"

extern char** environ;

namespace {

// What the process and thread handles of one child share.
struct Child {
  pid_t pid = 0;
  std::mutex lock;  // guards the fields below and the reaping
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int handles = 0;  // open handles of the child
};

struct ChildHandle {
  vposix::HandleHeader header;  // first: the handle is the object's address
  std::shared_ptr<Child> child;
};

// Collects the child's end when it has come (or waits for it with `block`).
// Called with child.lock held.
void Reap(Child& child, bool block) {
  if (child.ended) return;
  int status = 0;
  pid_t result;
  while ((result = waitpid(child.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (result != child.pid) return;
  child.ended = true;
  child.exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                     : static_cast<DWORD>(128 + WTERMSIG(status));
}

BOOL CloseChildHandle(vposix::HandleHeader* header) {
  ChildHandle* handle = reinterpret_cast<ChildHandle*>(header);
  std::shared_ptr<Child> child = std::move(handle->child);
  delete handle;
  std::lock_guard<std::mutex> hold(child->lock);
  if (--child->handles > 0) return TRUE;
  Reap(*child, false);
  if (!child->ended) {
    // Nobody can wait for it any more: reap it when it ends, as the system
    // forgets a process on Windows once its last handle is closed.
    try {
      std::thread([child] {
        std::lock_guard<std::mutex> reaping(child->lock);
        Reap(*child, true);
      }).detach();
    } catch (...) {
      // No thread: the child stays a zombie until this process ends.
    }
  }
  return TRUE;
}

ChildHandle* LookUpChild(HANDLE handle) {
  return reinterpret_cast<ChildHandle*>(vposix::LookUpHandle(handle, vposix::kHandleProcess));
}

HANDLE NewChildHandle(const std::shared_ptr<Child>& child) {
  ChildHandle* object = new (std::nothrow) ChildHandle();
  if (object == nullptr) return nullptr;
  object->child = child;
  {
    std::lock_guard<std::mutex> hold(child->lock);
    ++child->handles;
  }
  HANDLE handle = vposix::RegisterHandle(&object->header, vposix::kHandleProcess, CloseChildHandle);
  if (handle == nullptr) CloseChildHandle(&object->header);
  return handle;
}

DWORD SpawnError(int error) {
  switch (error) {
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The working folder as a POSIX path; false with 267 when it is no folder.
bool WorkingFolder(LPCSTR currentDirectory, char* out, size_t size) {
  struct stat info;
  if (currentDirectory[0] == '\0' || !vposix::ToPosixPath(currentDirectory, out, size) ||
      stat(out, &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

// The entries of an ANSI environment block ("NAME=value" ... "").
std::vector<char*> EnvironmentOf(char* block) {
  std::vector<char*> entries;
  for (char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) entries.push_back(entry);
  entries.push_back(nullptr);
  return entries;
}

// Starts `program` with `arguments` (argv[0] first); 0 or an errno.
int Spawn(const std::string& program, std::vector<std::string>& arguments, const char* folder,
          char** environment, pid_t* pid) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int result = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (result == 0 && folder != nullptr) result = posix_spawn_file_actions_addchdir_np(&actions, folder);
  if (result == 0) result = posix_spawnattr_setsigmask(&attributes, &none);
  if (result == 0) result = posix_spawnattr_setsigdefault(&attributes, &all);
  if (result == 0) {
    result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (result == 0) result = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

}  // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  if (applicationName != nullptr || commandLine == nullptr || startupInfo == nullptr ||
      processInformation == nullptr || (creationFlags & ~static_cast<DWORD>(NORMAL_PRIORITY_CLASS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char folder[4096];
  if (currentDirectory != nullptr && !WorkingFolder(currentDirectory, folder, sizeof folder)) {
    return FALSE;
  }
  std::string program;
  size_t argumentsStart = 0;
  DWORD error = 0;
  if (!vposix::FindProgram(commandLine, &program, &argumentsStart, &error)) {
    SetLastError(error);
    return FALSE;
  }
  std::vector<std::string> arguments = vposix::SplitArguments(commandLine + argumentsStart);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> block;
  if (environment != nullptr) block = EnvironmentOf(static_cast<char*>(environment));

  auto child = std::make_shared<Child>();
  const int result = Spawn(program, arguments, currentDirectory != nullptr ? folder : nullptr,
                           environment != nullptr ? block.data() : environ, &child->pid);
  if (result != 0) {
    // A file that nobody may run is no program, as on Windows.
    struct stat info;
    const bool runnable = stat(program.c_str(), &info) == 0 && (info.st_mode & 0111) != 0;
    SetLastError(result == EACCES && !runnable ? static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)
                                              : SpawnError(result));
    return FALSE;
  }
  HANDLE process = NewChildHandle(child);
  HANDLE thread = process != nullptr ? NewChildHandle(child) : nullptr;
  if (thread == nullptr) {
    if (process != nullptr) CloseHandle(process);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;  // the child runs on and is reaped when it ends
  }
  processInformation->hProcess = process;
  processInformation->hThread = thread;
  processInformation->dwProcessId = static_cast<DWORD>(child->pid);
  processInformation->dwThreadId = static_cast<DWORD>(child->pid);
  return TRUE;
}

namespace vposix {

DWORD WaitForChild(HANDLE handle, DWORD milliseconds) {
  ChildHandle* object = LookUpChild(handle);
  if (object == nullptr) return WAIT_FAILED;
  std::shared_ptr<Child> child = object->child;
  {
    std::lock_guard<std::mutex> hold(child->lock);
    Reap(*child, false);
    if (child->ended) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
  }
  // The child's pidfd becomes readable when it ends; without one, the wait
  // looks every 10 ms.
  const int timeout = milliseconds == INFINITE ? -1
                      : milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF
                                                  : static_cast<int>(milliseconds);
  const int descriptor = pidfd_open(child->pid, 0);
  if (descriptor >= 0) {
    pollfd ready = {descriptor, POLLIN, 0};
    while (poll(&ready, 1, timeout) < 0 && errno == EINTR) {
    }
    close(descriptor);
  } else {
    for (DWORD waited = 0; milliseconds == INFINITE || waited < milliseconds; waited += 10) {
      {
        std::lock_guard<std::mutex> hold(child->lock);
        Reap(*child, false);
        if (child->ended) return WAIT_OBJECT_0;
      }
      Sleep(10);
    }
  }
  std::lock_guard<std::mutex> hold(child->lock);
  Reap(*child, false);
  return child->ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL ChildExitCode(HANDLE handle, LPDWORD code) {
  ChildHandle* object = LookUpChild(handle);
  if (object == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(object->child->lock);
  Reap(*object->child, false);
  *code = object->child->exitCode;
  return TRUE;
}

}  // namespace vposix
