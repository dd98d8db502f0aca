#include "volume/failure.h"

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

} // namespace volume
