// get --manifest: what a copy wrote, in hashdeep's format, so that
// `hashdeep -a -k MANIFEST -r OUT` audits it; what it holds not, and why,
// in MANIFEST.exceptions.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct ManifestOptions {
  std::string source;  // the image read: never replaced
  std::string invoked; // the command line, for the header
  bool force = false;  // an existing manifest replaced
};

// output: the copy's DEST. A folder is listed whole (a fresh one holds just
// what the copy wrote); a file alone. failures: the copy's messages, each
// an exception. Both files written as get writes a file. The exit status.
int writeManifest(const std::string &manifest, const std::string &output,
                  const std::vector<std::string> &failures, const ManifestOptions &options);

// get --json: the summary of a copy as one document: what DEST holds after
// it (files, bytes) and each thing it could not do.
void putCopySummary(const std::string &output, const std::vector<std::string> &failures,
                    int status);

} // namespace cli
