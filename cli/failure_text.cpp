/*
 * Builds the messages for failures of the volume layer and gives their exit status. The functions
 * name what failed, and most add the cause through causeText, so a failure without detail leaves
 * no dangling colon. They only return text; reporting it is up to the caller.
 */
#include "cli/failure_text.h"

#include "cli/commands.h"
#include "cli/format.h"

namespace cli {

std::string causeText(const volume::Failure &failure) {
  return failure.detail.empty() ? "" : ": " + failure.detail;
}

int exitStatusOf(const volume::Failure &) {
  // Whatever the kind, the command did not do all it was asked.
  return kExitFailed;
}

std::string openFailureText(const std::string &label, const volume::Failure &failure) {
  // The path tells how far opening got: "/" stands for the root block, an empty path with Damage
  // for a source without a known filesystem, and the rest falls to the general message.
  if (failure.path == "/")
    return "cannot read the root block of '" + label + "'" + causeText(failure);
  // Readable, but no filesystem known here: the detail says what was looked for.
  if (failure.path.empty() && failure.kind == volume::FailureKind::Damage)
    return "'" + label + "' holds " + failure.detail;
  return "cannot open '" + label + "'" + causeText(failure);
}

std::string listFailureText(const volume::Failure &failure) {
  return "cannot read directory '" + printable(failure.path) + "'" + causeText(failure);
}

// Unlike listFailureText, this is for a listing that is still used in part.
std::string lostText(const volume::Failure &lost) {
  return "directory '" + printable(lost.path) + "' is incomplete" + causeText(lost);
}

std::string lookupText(const volume::Found &found) {
  using volume::Miss;
  switch (found.miss) {
  case Miss::None:
    break;
  case Miss::NotADirectory:
    return "'" + found.at + "' is not a directory";
  case Miss::NotADirectoryAtEnd:
    return "'" + found.at + "/': not a directory";
  case Miss::Unlisted:
    // The failure is optional, so there is a wording without a cause.
    return found.failure ? listFailureText(*found.failure) : "cannot read '" + found.at + "'";
  case Miss::NoSuchEntry: {
    std::string text = "'" + printable(found.at) + "': no such file or directory";
    // It may be among the entries that could not be read.
    if (found.failure)
      text += " (" + lostText(*found.failure) + ")";
    return text;
  }
  case Miss::Ambiguous: {
    std::string text = "'" + printable(found.at) + "' is ambiguous: it names " +
                       std::to_string(found.names.size()) + " entries (";
    // The names a and b come out as "a", "b": the comma goes before each name but the first.
    for (std::size_t i = 0; i < found.names.size(); ++i)
      text += (i == 0 ? "\"" : ", \"") + found.names[i] + "\"";
    return text + "); give the name ls shows";
  }
  case Miss::TooManyLinks:
    return "'" + found.at + "': too many levels of symbolic links";
  case Miss::UnreadableLink:
    return "'" + found.at + "'" + (found.failure ? causeText(*found.failure) : "");
  case Miss::LinkHoldsNul:
    return "'" + found.at + "': the link's target holds a NUL byte";
  }
  // Miss::None leaves the switch and ends here.
  return "'" + found.at + "': not found";
}

} // namespace cli
