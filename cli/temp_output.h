// Outputs are written under a temporary name in their target's folder and
// renamed over the final name only once complete: an interrupted or failed
// copy never leaves a truncated file, nor costs the old one its content.
#pragma once

#include "platform/win32.h"

#include <string>

namespace cli {

// Creates a new, empty file beside target (same folder, a name of ours)
// and makes it the pending output; its handle, or INVALID_HANDLE_VALUE with
// the last error set. path gets its name.
HANDLE createTemporaryBeside(const std::string &target, std::string &path);

// While a path is pending, SIGINT, SIGTERM and SIGHUP remove it before the
// program ends as the signal would end it.
void clearPendingOutput();
// Once, before the first output is made.
void installInterruptCleanup();

} // namespace cli
