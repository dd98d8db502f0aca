// Where a handle's bytes lie in a descriptor of the system's own, for a
// reader that moves them without a buffer of ours (FUSE's splice) or reads
// from several threads at once (pread holds no position). POSIX only.
#pragma once

#include "platform/win32.h"

#include <cstdint>

namespace platform {

struct DescriptorWindow {
  int fd = -1;
  std::uint64_t base = 0;            // the byte of fd where the handle's byte 0 lies
  std::uint64_t length = UINT64_MAX; // bytes from base on; UINT64_MAX: to the file's end
};

// The window of a live handle; false where there is none (Windows, or a
// handle no longer open). The descriptor stays the handle's: it is good
// while the handle is open.
bool descriptorOf(HANDLE handle, DescriptorWindow &window);

} // namespace platform
