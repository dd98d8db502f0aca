// Messages to the user on stderr, and the reader's debug lines with -v.
#pragma once

#include <functional>
#include <string>

namespace cli {

// "tarnwick-cli: message" on stderr.
void report(const std::string &message);

// Every message report() gives from now on also goes to listener (until
// one without a target is set): a manifest lists what a copy could not do.
void listenToReports(std::function<void(const std::string &)> listener);
// ": " and the system's text for the thread's last error, or "" when no
// error is set: a failure that set none is not blamed on a stale code.
std::string systemText();

// Sends the reader's debug-pane lines to stderr from now on.
void enableVerbose();
// Ends the last debug line; called once before the program exits.
void finishVerbose();

} // namespace cli
