// info --check on QNX6: each snapshot's bitmap against its trees, the link
// counts against the names, and the free counts of the superblocks.
#pragma once

#include "volume/byte_source.h"
#include "volume/fs_check.h"

#include <functional>
#include <string>

namespace volume {

// Checks the QNX6 filesystem at offset of source, both snapshots (the
// previous one when its superblock holds). Findings, notes and the closing
// count go to line; why it cannot run to problem.
CheckResult checkQnx6(ByteSource &source, std::uint64_t offset,
                      const std::function<void(const std::string &)> &line,
                      const std::function<void(const std::string &)> &problem);

} // namespace volume
