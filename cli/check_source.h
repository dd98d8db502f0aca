// info --check: the check of a source's whole tree, on the reader's tree.
#pragma once

#include <string>

namespace cli {

// Checks the filesystem on the SOURCE the user gave: its report on stdout,
// why it cannot run on stderr. 0 clean, 1 findings, 2 when it cannot run.
int runCheck(const std::string &sourceArg);

} // namespace cli
