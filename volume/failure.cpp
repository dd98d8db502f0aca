#include "volume/failure.h"

#include "platform/win32.h"
#include "reader/qnx_reader.h"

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
  return "damage";
}

Failure lastError(FailureKind kind, std::string path, std::vector<std::uint64_t> blocks) {
  std::string text;
  if (GetLastError() != ERROR_SUCCESS) {
    text = QNXReader::lastErrorText();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  return Failure{kind, std::move(path), std::move(blocks), std::move(text)};
}

} // namespace volume
