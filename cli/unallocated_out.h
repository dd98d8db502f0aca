// get --unallocated: the free blocks into one file and its map.
#pragma once

#include <string>

namespace cli {

// OUT gets every block the bitmap marks free, in order; OUT.map a line per
// run: output offset, block, count. Each written as get writes a file
// (whole or not at all, into OUT's folder held open, the source never
// replaced; an existing file only with force). The exit status.
int writeUnallocated(const std::string &source, const std::string &out, bool force);

} // namespace cli
