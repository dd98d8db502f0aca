#include "cli/copy_failure.h"

#include "cli/diag.h"
#include "platform/win32.h"

namespace cli {

std::string copyFailureText(int code) {
  // The reader's checks set ERROR_FILE_CORRUPT on damage they find; any
  // other error is the failed call's own, and its text says the cause.
  const bool damaged = GetLastError() == ERROR_FILE_CORRUPT;
  const std::string cause = damaged ? "" : systemText();
  switch (code) {
  case -1:
    return "it is not a regular file";
  case -2:
    return damaged ? "its first extent is empty or lies outside the image"
                   : "its first extent cannot be read" + cause;
  case -3:
    return damaged ? "its chain of extent blocks leaves the image or comes back to itself"
                   : "an extent block cannot be read" + cause;
  case -4:
    return "an extent block is damaged (no signature, or more than 60 extents)";
  case -5:
    return damaged ? "an extent in an extent block is empty, lies outside the image or "
                     "overlaps another of the file's"
                   : "an extent listed in an extent block cannot be read" + cause;
  case -6:
    return "it has fewer extents than its entry says";
  case -8:
    return "its extents do not match its size";
  default:
    return "the copy failed (code " + std::to_string(code) + ")" + cause;
  }
}

} // namespace cli
