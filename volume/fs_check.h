// info --check: a read-only check that a filesystem's bitmap, extents, link
// counts and directory entries agree with each other.
#pragma once

#include "cli/source.h"

namespace cli {

enum class CheckResult { Clean, Findings, CannotRun };

// Walks the whole tree of an open source. Each finding is a line on stdout
// naming the paths concerned; why the check cannot run goes to stderr. Work
// and memory are linear in the filesystem's size: bitmaps of the blocks
// seen, one record per inode.
CheckResult checkFilesystem(Source &source);

} // namespace cli
