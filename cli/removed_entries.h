// Removed entries for the command line: ls -d lists them beside the live
// ones, get --deleted copies those whose blocks are still free.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct RemovedListing {
  std::string source;
  std::string path = "/";
  bool longFormat = false;
  bool recursive = false;
  bool removed = true; // false: the live entries alone (ls --json)
  bool json = false;
};
// ls's lines, the removed entries marked as fls marks them and given their
// address; the exit status.
int listWithRemoved(const RemovedListing &options);

struct RemovedCopy {
  std::string source;
  std::vector<std::string> paths; // removed files, "@BLOCK:SLOT", or with -r folders
  std::string out;
  bool recursive = false;
  bool forceRealloc = false;
  bool force = false; // files there replaced, as get -f replaces them
};
// Copies removed files from their recorded runs; the exit status.
int copyRemoved(const RemovedCopy &options);

} // namespace cli
