// Messages to the user on stderr, and the reader's debug lines with -v.
#pragma once

#include <string>

namespace cli {

// "tarnwick-cli: message" on stderr.
void report(const std::string &message);

// ": " and the system's text for the thread's last error, or "" when no
// error is set: a failure that set none is not blamed on a stale code.
std::string systemText();

// Sends the reader's debug-pane lines to stderr from now on.
void enableVerbose();
// Ends the last debug line; called once before the program exits.
void finishVerbose();

} // namespace cli
