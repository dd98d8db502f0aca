// info --entry PATH / --inode BLOCK:SLOT: every field of one entry, live or
// removed, decoded and raw.
#pragma once

#include <string>

namespace cli {

struct EntryDetailOptions {
  std::string source;
  std::string entry; // a path (live, else removed), or with byAddress an address
  bool byAddress = false;
  bool json = false;
};
int showEntryDetail(const EntryDetailOptions &options);

} // namespace cli
