// FormatMessageA over the program's message table and the system's texts.
#include <cstring>

#include "resource_table.h"
#include "vplatform.h"

namespace {
// The system's texts for the system codes that the library sets or meets.
const struct {
  // The codes need no particular order, as SystemText scans the whole table, but the first entry
  // wins if a code appears twice.
  DWORD code;
  // Handed out exactly as stored, so each text carries its own closing CR LF.
  const char* text;
} kSystemTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for message number 0x%1.\r\n"},
    {681, "The create operation stopped after reaching a symbolic link.\r\n"},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the opened file is no longer valid.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1016, "An I/O operation initiated by the registry failed unrecoverably.\r\n"},
    {ERROR_NOT_AUTHENTICATED, "The operation being requested was not performed because the user has not been authenticated.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file.\r\n"},
};

// Null means that the table has no text for the code, which is distinct from code 0, whose text
// reports success.
const char* SystemText(DWORD code) {
  for (const auto& entry : kSystemTexts)
    if (entry.code == code) return entry.text;
  return nullptr;
}
}  // namespace

// Picks one text, from the program's message table first and the system texts second, and copies
// it with its NUL. The text is not formatted: the arguments are ignored and a mark such as %1
// reaches the buffer unchanged. Each failure returns 0 with the last error set and leaves the
// buffer untouched.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD /*language*/, LPSTR buffer,
                     DWORD size, va_list* /*arguments*/) {
  // With the allocate flag, the buffer argument is really the address of a pointer that receives
  // the new block, so copying text to it would overwrite the caller's memory.
  if (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) {
    // Not needed by the library; refuse rather than half-implement.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = nullptr;
  // The source matters only with this flag. Null and the program's own handle both mean the
  // program; another module fails at once, even if the system texts were allowed as well.
  if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
    if (source != nullptr && source != GetModuleHandleA(nullptr)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    text = vposix::FindMessageText(id);
  }
  // The system texts are a fallback: with both flags given, a program message with the same id
  // hides the system's. With neither flag the text stays null and the call ends in
  // ERROR_MR_MID_NOT_FOUND.
  if (text == nullptr && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) text = SystemText(id);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t length = std::strlen(text);
  // The size must also cover the NUL. The text for ERROR_ACCESS_DENIED has 19 characters with its
  // CR LF, so a size of 20 is enough and 19 is refused. Text is not cut to fit, and a size of 0
  // fails for every text.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  // The count leaves out the NUL, so the same example returns 19.
  return static_cast<DWORD>(length);
}
