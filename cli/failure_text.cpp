#include "cli/failure_text.h"

#include "cli/commands.h"

namespace cli {

std::string causeText(const volume::Failure &failure) {
  return failure.detail.empty() ? "" : ": " + failure.detail;
}

int exitStatusOf(const volume::Failure &) {
  // Whatever the kind, the command did not do all it was asked.
  return kExitFailed;
}

} // namespace cli
