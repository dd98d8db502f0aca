// POSIX implementation only: the Win32 error calls; a code is an errno value.
#include "platform/served_files.h"
#include "platform/win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

thread_local DWORD t_lastError = 0;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char *pickText(char *result, const char *) { return result; }
[[maybe_unused]] const char *pickText(int result, const char *buffer) {
  return result == 0 ? buffer : nullptr;
}

std::string systemText(DWORD code) {
  // Windows' own wording for the one code that is no errno value.
  if (code == ERROR_FILE_CORRUPT)
    return "The file or directory is corrupted and unreadable.\r\n";
  std::string served;
  if (platform::servedErrorText(code, served))
    return served + "\r\n";
  char buffer[256] = {};
  const char *text = pickText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  std::string message = text != nullptr ? text : "Unknown error " + std::to_string(code);
  // Windows ends its system texts with a line break; callers keep it.
  return message + "\r\n";
}

} // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD errorCode) { t_lastError = errorCode; }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     void *) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string message = systemText(messageId);
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // Here buffer is where the address of the new text goes; LocalFree releases it.
    auto *copy = static_cast<char *>(std::malloc(message.size() + 1));
    if (copy == nullptr) {
      SetLastError(ENOMEM);
      return 0;
    }
    std::memcpy(copy, message.c_str(), message.size() + 1);
    *reinterpret_cast<char **>(buffer) = copy;
    return static_cast<DWORD>(message.size());
  }
  if (size <= message.size()) {
    SetLastError(ERANGE);
    return 0;
  }
  std::memcpy(buffer, message.c_str(), message.size() + 1);
  return static_cast<DWORD>(message.size());
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
