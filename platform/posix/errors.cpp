// POSIX implementation of the Win32 error calls: a code is an errno value.
#include "platform/win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
thread_local DWORD t_lastError = 0;
} // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD errorCode) { t_lastError = errorCode; }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     void *) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char text[256];
  const char *message = strerror_r(static_cast<int>(messageId), text, sizeof text);
  // Windows ends its system texts with a line break; callers keep it.
  std::size_t length = std::strlen(message) + 2;
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
      SetLastError(ENOMEM);
      return 0;
    }
    std::memcpy(copy, message, length - 2);
    std::memcpy(copy + length - 2, "\r\n", 3);
    *reinterpret_cast<char **>(buffer) = copy;
    return static_cast<DWORD>(length);
  }
  if (buffer == nullptr || size <= length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memcpy(buffer, message, length - 2);
  std::memcpy(buffer + length - 2, "\r\n", 3);
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
