// The volume API over a QNX4 filesystem, through the reader and the
// records of qnx4/.
#pragma once

#include "volume/volume.h"

namespace volume {

// The QNX4 filesystem whose block 1 is the byte at offset of source (a
// multiple of 512). The reader opens sources by name, so for now only a
// RawSource can hold one; any other source is Unsupported.
Result<std::unique_ptr<Volume>> openQnx4(ByteSource &source, std::uint64_t offset);

// The reader's code and last error turned into a failure: the one place
// where the reader's way of telling meets ours.
Failure readerFailure(const std::string &path, std::vector<std::uint64_t> blocks,
                      const std::string &what);

} // namespace volume
