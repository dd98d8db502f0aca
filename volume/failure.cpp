/*
 * Turns failure kinds into words, and the thread's last Windows error into a Failure with trimmed
 * text, or with "Unknown error" and the code when the system has none.
 */
#include "volume/failure.h"

#include "platform/win32.h"

#include <string>

namespace volume {

const char *kindName(FailureKind kind) {
  switch (kind) {
  case FailureKind::Damage:
    return "damage";
  case FailureKind::Io:
    return "I/O";
  case FailureKind::Memory:
    return "memory";
  case FailureKind::Refused:
    return "refused";
  case FailureKind::Unsupported:
    return "unsupported";
  }
  // Reached only by a value outside the enumeration.
  return "damage";
}

Failure lastError(FailureKind kind, std::string path, std::vector<std::uint64_t> blocks) {
  std::string text;
  // Read before the calls below, which may set the last error themselves.
  const DWORD code = GetLastError();
  // The system's text into a buffer of this call's own: the reader's shared
  // one would be overwritten by another thread's failure meanwhile.
  char *system = nullptr;
  if (code != ERROR_SUCCESS &&
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                         FORMAT_MESSAGE_FROM_SYSTEM,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     reinterpret_cast<LPSTR>(&system), 0, nullptr) != 0 &&
      system != nullptr) {
    text = system;
    LocalFree(system);
  } else if (code != ERROR_SUCCESS) {
    text = "Unknown error " + std::to_string(code);
  }
  // System messages end in a line break, so "Access is denied.\r\n" is cut to "Access is denied."
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return Failure{kind, std::move(path), std::move(blocks), std::move(text)};
}

} // namespace volume
