// get --manifest: what a copy wrote, in hashdeep's format, so that
// `hashdeep -a -k MANIFEST -r OUT` audits it; what it holds not, and why,
// in MANIFEST.exceptions.
#pragma once

#include <string>
#include <vector>

namespace cli {

// output: the copy's DEST. A folder is listed whole (a fresh one holds just
// what the copy wrote); a file alone. failures: the copy's messages, each
// an exception. The exit status.
int writeManifest(const std::string &manifest, const std::string &output,
                  const std::vector<std::string> &failures, const std::string &invoked);

// get --json: the summary of a copy as one document: what DEST holds after
// it (files, bytes) and each thing it could not do.
void putCopySummary(const std::string &output, const std::vector<std::string> &failures,
                    int status);

} // namespace cli
