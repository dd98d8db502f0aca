// The volume API over a QNX4 filesystem, through the reader and the
// records of qnx4/.
#pragma once

#include "volume/volume.h"

namespace volume {

// The QNX4 filesystem whose block 1 is the byte at offset of source (a
// multiple of 512): a whole file or device, or a window of one (a
// partition), which then ends it. The reader opens sources by name, so for
// now only a RawSource can hold one; any other source is Unsupported.
Result<std::unique_ptr<Volume>> openQnx4(ByteSource &source, std::uint64_t offset);

// Whether the block at offset + 512 of source holds a QNX4 root entry, "/"
// and a directory; a read that fails is the failure.
Result<bool> probeQnx4(ByteSource &source, std::uint64_t offset);

// A copy code of the reader (its extent walk's) and the thread's last
// error as a failure: what it means in words, with the system's text where
// a call failed rather than a check. Call it right after the copy.
Failure copyFailure(int code, const std::string &path);

} // namespace volume
