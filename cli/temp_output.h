// Outputs are written under a temporary name in their target's folder and
// renamed over the final name only once complete: an interrupted or failed
// copy never leaves a truncated file, nor costs the old one its content.
#pragma once

#include "platform/host_dir.h"
#include "platform/win32.h"

#include <string>

namespace cli {

// Creates a new, empty file beside target (same folder, a name of ours)
// and makes it the pending output; its handle, or INVALID_HANDLE_VALUE with
// the last error set. path gets its name.
HANDLE createTemporaryBeside(const std::string &target, std::string &path);
// The same in folder, under a short name of ours that name gets.
std::error_code createTemporaryIn(const platform::HostDir &folder, HANDLE &file, std::string &name);
// A link made under a name of ours in folder, pending as a file would be.
std::error_code makeTemporaryLinkIn(const platform::HostDir &folder, const std::string &target,
                                    std::string &name);

// A FIFO made under a name of ours in folder, pending as a file would be.
std::error_code makeTemporaryFifoIn(const platform::HostDir &folder, std::string &name);

// While a path is pending, SIGINT, SIGTERM and SIGHUP remove it before the
// program ends as the signal would end it.
void clearPendingOutput();
// Once, before the first output is made. A write past the file size limit
// then fails as a write, rather than ending the program.
void installInterruptCleanup();

} // namespace cli
