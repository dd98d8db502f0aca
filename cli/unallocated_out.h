// get --unallocated: the free blocks into one file and its map.
#pragma once

#include <string>

namespace cli {

// OUT gets every block the bitmap marks free, in order; OUT.map a line per
// run: output offset, block, count. The exit status.
int writeUnallocated(const std::string &source, const std::string &out);

} // namespace cli
