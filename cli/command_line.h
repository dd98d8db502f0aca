// The whole command line: parsing, the chosen command, its exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Parses arguments (UTF-8, the program's name first) and runs the command
// they choose; its exit status. It may run many times in one process (the
// fuzz target does), each run starting from the default options.
int runCommandLine(std::vector<std::string> arguments);

} // namespace cli
